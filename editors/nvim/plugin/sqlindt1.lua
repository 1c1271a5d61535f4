-- :SqlIndt1 [on|off|toggle|status]: the plugin for the current buffer.
if vim.g.loaded_sqlindt1 then
  return
end
vim.g.loaded_sqlindt1 = 1

vim.api.nvim_create_user_command('SqlIndt1', function(command)
  require('sqlindt1').command(command.args)
end, {
  nargs = '?',
  complete = function(lead)
    return vim.tbl_filter(function(word)
      return word:sub(1, #lead) == lead
    end, { 'on', 'off', 'toggle', 'status' })
  end,
  desc = 'sqlindt1 indentation in this buffer: on, off, toggle or status',
})
