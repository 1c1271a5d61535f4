-- Runs after every indent/sql.vim (Neovim sources the .lua indent files of a
-- filetype after its .vim ones), so Neovim's own SQL indentation is already
-- set up and is what the plugin puts back when it is switched off.  Nothing
-- here may stop the buffer from opening: a fault is shown, not raised.
local ok, result = pcall(function()
  -- Should a Neovim source this file first, Neovim's own script runs now,
  -- and then finds the buffer done when its turn comes.
  if vim.b.did_indent == nil then
    vim.cmd('runtime! indent/sql.vim')
  end
  require('sqlindt1').filetype(vim.api.nvim_get_current_buf())
end)
if not ok then
  vim.notify('sqlindt1: ' .. tostring(result), vim.log.levels.WARN)
end
