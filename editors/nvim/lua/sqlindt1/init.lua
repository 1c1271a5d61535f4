-- sqlindt1 for Neovim: SQL procedure indentation decided by the engine's
-- rules (libsqlindent-rules.so) and applied by Neovim.  'indentexpr' asks
-- the engine where a line goes (o, O, Enter, ==, gg=G); after each
-- character typed in Insert mode the engine, from the line as it stands and
-- as it stood before the character, decides whether the line moves at once.
-- Neovim does both itself, for typed keys as for keys it replays (a count,
-- "."), because every character is in 'indentkeys'.

local library = require('sqlindt1.library')

local M = {}

local INDENTEXPR = "v:lua.require'sqlindt1'.indentexpr()"

-- CTRL-F re-indents the line, o, O and Enter indent the new one, and after
-- every printable ASCII character, space and tab Neovim asks 'indentexpr'
-- again, which then answers with the library's check (see char_typed).
-- Characters 'indentkeys' gives a meaning of their own are written <c>.  A
-- comma cannot be named there; nor can it, or any byte from 0x80 up, turn a
-- line into one that closes a block, as only letters and white space can.
local INDENTKEYS, ASKED = (function()
  local list, asked = { '!^F', 'o', 'O', '<Space>', '<Tab>' }, { [' '] = true, ['\t'] = true }
  for byte = 33, 126 do
    local char = string.char(byte)
    if char ~= ',' then
      asked[char] = true
      if ('<>!*oOe0:'):find(char, 1, true) then
        char = '<' .. char .. '>'
      end
      table.insert(list, char)
    end
  end
  return table.concat(list, ','), asked
end)()

local group = vim.api.nvim_create_augroup('sqlindt1', { clear = true })

-- Per attached buffer: Neovim's own 'indentexpr' and 'indentkeys' (put back
-- when the plugin is switched off) and whether the plugin is on.
local buffers = {}

-- A setting: b:name, else g:name, else the default.
local function setting(buffer, name, default)
  local value = vim.b[buffer][name]
  if value == nil then
    value = vim.g[name]
  end
  if value == nil then
    return default
  end
  return value
end

-- A switch: a setting of which 0 and v:false are off, anything else on.
local function switch(buffer, name, default)
  local value = setting(buffer, name, nil)
  if value == nil then
    return default
  end
  return value ~= false and value ~= 0
end

local function wanted(buffer)
  return switch(buffer, 'sqlindt1_enabled', true)
end


-- What the .editorconfig files of each buffer's file gave, until the buffer
-- is entered or written again: { path, settings } or { path, error }.
local from_files = {}

-- The engine's settings for a buffer.  Neovim's own for it ('shiftwidth',
-- 'tabstop', 'expandtab') and the sql rules, unless the file's
-- .editorconfig gives others (indent_size, tab_width, indent_style,
-- sqlindent_rules, sqlindent_dialect, sqlindent_through_blank_lines), as
-- sqlindent and the server read it; b:/g:sqlindt1_rules ('sql' or 'host')
-- and b:/g:sqlindt1_through_blank_lines, when set, win over both.  An
-- .editorconfig that cannot be used is an error: the line keeps its place.
local function settings(buffer)
  local rules = setting(buffer, 'sqlindt1_rules', nil)
  if rules ~= nil and library.RULES[rules] == nil then
    error('sqlindt1: g:sqlindt1_rules must be sql or host, not ' .. vim.inspect(rules))
  end
  local own = {
    rules = library.RULES.sql,
    indent = vim.fn.shiftwidth(),
    tab_width = vim.bo[buffer].tabstop,
    use_tabs = not vim.bo[buffer].expandtab,
    through_blank_lines = false,
  }
  local path = vim.api.nvim_buf_get_name(buffer)
  local chosen = own
  if path ~= '' and vim.bo[buffer].buftype == '' then
    local known = from_files[buffer]
    if not known or known.path ~= path then
      local found, why = library.file_settings(path, own)
      known = { path = path, settings = found, error = why }
      from_files[buffer] = known
    end
    if known.error then
      error('sqlindt1: ' .. known.error)
    end
    chosen = vim.deepcopy(known.settings)
  end
  if rules ~= nil then
    chosen.rules = library.RULES[rules]
  end
  if setting(buffer, 'sqlindt1_through_blank_lines', nil) ~= nil then
    chosen.through_blank_lines = switch(buffer, 'sqlindt1_through_blank_lines', false)
  end
  return chosen
end

-- The files are read again when the buffer is entered or written.
local function forget_files(event)
  from_files[event.buf] = nil
end

local function indent(buffer, lnum)
  local text = vim.api.nvim_buf_get_lines(buffer, lnum - 1, lnum, true)[1]
  return library.width(buffer, lnum - 1, text, settings(buffer))
end

-- The request Neovim makes right after putting a typed character in the
-- line: the engine says from the line as it stood before the character and
-- as it stands whether the line moves now ("END" out, and back once it is
-- "END_DATE"); it then goes where = puts it.  Else it keeps its indent
-- (-1).
local function after_char(buffer, lnum, before)
  local text = vim.api.nvim_buf_get_lines(buffer, lnum - 1, lnum, true)[1]
  if before then
    return library.type(buffer, lnum - 1, before, text, settings(buffer)) or -1
  end
  return -1
end

-- b:sqlindt1_enabled set with :let reaches M.apply at once (a dictionary
-- watcher); set through the API (vim.b) Neovim does not report it, so the
-- plugin also looks when it is asked something and on entering the buffer
-- or Insert mode.
local function sync_later(buffer)
  vim.schedule(function()
    pcall(M.apply, buffer)
  end)
end

-- Neovim's own answer, while the switch to it is still to come.
local function own_indent(state)
  if state.indentexpr == '' then
    return -1
  end
  local ok, value = pcall(vim.fn.eval, state.indentexpr)
  return ok and tonumber(value) or -1
end

-- The character InsertCharPre announced last, until Neovim's request after
-- it: its buffer, line, the buffer's change count before it went in and the
-- line's text before it.
local typed = nil

-- The mark when this request is the one right after a typed character:
-- still in Insert or Replace mode, the same buffer and line, and the
-- character has gone in; else nil.  Either way the mark is used up.
local function take_typed(buffer, lnum)
  local mark = typed
  typed = nil
  if mark == nil or mark.buffer ~= buffer or mark.row ~= lnum
      or vim.b[buffer].changedtick <= mark.tick then
    return nil
  end
  local mode = vim.api.nvim_get_mode().mode:sub(1, 1)
  if mode == 'i' or mode == 'R' then
    return mark
  end
  return nil
end

-- 'indentexpr' of an attached buffer (v:lnum is the line).
function M.indentexpr()
  local buffer = vim.api.nvim_get_current_buf()
  local lnum = vim.v.lnum
  local state = buffers[buffer]
  local mark = take_typed(buffer, lnum)
  if state and not wanted(buffer) then
    sync_later(buffer)
    if mark then
      return -1
    end
    return own_indent(state)
  end
  local ok, width = pcall(mark and after_char or indent, buffer, lnum, mark and mark.before)
  if ok then
    return width
  end
  -- A setting or an .editorconfig that cannot be used is said once a
  -- buffer; the line keeps its indent.
  local message = tostring(width):match('(sqlindt1: .*)$')
  if message and state and state.told ~= message then
    state.told = message
    vim.schedule(function()
      vim.notify(message, vim.log.levels.ERROR)
    end)
  end
  return -1 -- keep the line's indent
end

-- InsertCharPre comes before the character is in the line; Neovim asks
-- 'indentexpr' right after putting it there when it is in 'indentkeys',
-- also for characters it replays itself.  A mark Neovim did not use up is
-- dropped before the next event.
local function char_typed(event)
  local state = buffers[event.buf]
  if not (state and state.active) then
    return
  end
  if not wanted(event.buf) then
    sync_later(event.buf)
  end
  if not ASKED[vim.v.char] then
    return
  end
  local mark = { buffer = event.buf, row = vim.api.nvim_win_get_cursor(0)[1],
                 tick = vim.b[event.buf].changedtick, before = vim.api.nvim_get_current_line() }
  typed = mark
  vim.schedule(function()
    if typed == mark then
      typed = nil
    end
  end)
end

local told = false
local function tell_once()
  if not told then
    told = true
    vim.notify("sqlindt1: libsqlindt1.so did not load, Neovim's indentation stays (:SqlIndt1)",
      vim.log.levels.WARN)
  end
end

local function switch_on(buffer, state)
  vim.bo[buffer].indentexpr = INDENTEXPR
  vim.bo[buffer].indentkeys = INDENTKEYS
  state.active = true
end

local function switch_off(buffer, state)
  vim.bo[buffer].indentexpr = state.indentexpr
  vim.bo[buffer].indentkeys = state.indentkeys
  state.active = false
end

-- Brings an attached buffer in line with b:sqlindt1_enabled (else
-- g:sqlindt1_enabled, else on).  Returns false when the plugin should be on
-- but the library does not load; a library that did not load is tried again
-- only when retry is true (:SqlIndt1 on).
function M.apply(buffer, retry)
  local state = buffers[buffer]
  if not state then
    return true
  end
  if not wanted(buffer) then
    if state.active then
      switch_off(buffer, state)
    end
    return true
  end
  if state.active then
    return true
  end
  if not library.load(retry) then
    return false
  end
  switch_on(buffer, state)
  return true
end

local function forget(buffer)
  buffers[buffer] = nil
  pcall(vim.api.nvim_clear_autocmds, { group = group, buffer = buffer })
  if vim.api.nvim_buf_is_valid(buffer) then
    vim.api.nvim_buf_call(buffer, function()
      vim.cmd("silent! call dictwatcherdel(b:, 'sqlindt1_enabled', 'sqlindt1#changed')")
    end)
  end
end

-- Takes over a buffer's indentation, keeping what Neovim set so that it can
-- be put back.  Called by indent/sql.lua after Neovim's own SQL indent
-- script, and by :SqlIndt1 on.  Returns false when the plugin should be on
-- but the library does not load.
function M.attach(buffer)
  local state = buffers[buffer]
  local own = { indentexpr = vim.bo[buffer].indentexpr, indentkeys = vim.bo[buffer].indentkeys }
  if state then
    if own.indentexpr == INDENTEXPR then
      own = state
    end
    forget(buffer)
  end
  buffers[buffer] = { indentexpr = own.indentexpr, indentkeys = own.indentkeys, active = false }
  vim.api.nvim_create_autocmd('InsertCharPre', { group = group, buffer = buffer, callback = char_typed })
  vim.api.nvim_create_autocmd({ 'BufEnter', 'BufWritePost', 'BufFilePost' }, {
    group = group,
    buffer = buffer,
    callback = forget_files,
  })
  vim.api.nvim_create_autocmd({ 'BufEnter', 'InsertEnter' }, {
    group = group,
    buffer = buffer,
    callback = function()
      pcall(M.apply, buffer)
    end,
  })
  vim.api.nvim_create_autocmd('BufWipeout', {
    group = group,
    buffer = buffer,
    callback = function()
      buffers[buffer] = nil
    end,
  })
  vim.api.nvim_buf_call(buffer, function()
    vim.cmd("call dictwatcheradd(b:, 'sqlindt1_enabled', 'sqlindt1#changed')")
  end)
  -- A new filetype lets go of the buffer.
  local undo = vim.b[buffer].undo_indent
  local ours = 'call sqlindt1#detach()'
  if undo == nil or undo == '' then
    vim.b[buffer].undo_indent = ours
  elseif not undo:find(ours, 1, true) then
    vim.b[buffer].undo_indent = undo .. ' | ' .. ours
  end
  return M.apply(buffer)
end

-- indent/sql.lua: a buffer got the filetype sql.  A library that does not
-- load is said once per session; the buffer keeps Neovim's indentation.
function M.filetype(buffer)
  if not M.attach(buffer) then
    tell_once()
  end
end

-- Lets go of a buffer whose filetype changes.  The undo of the indent
-- script has reset the options; should ours still be set, they go too.
function M.detach(buffer)
  if not buffers[buffer] then
    return
  end
  forget(buffer)
  if vim.bo[buffer].indentexpr == INDENTEXPR then
    vim.api.nvim_buf_call(buffer, function()
      vim.cmd('setlocal indentexpr< indentkeys<')
    end)
  end
end

local function status(buffer)
  local state = buffers[buffer]
  if state and state.active then
    return 'sqlindt1: on in this buffer, library ' .. library.path
  end
  local text = 'sqlindt1: off in this buffer'
  if wanted(buffer) and library.error then
    text = text .. ': ' .. library.error
  end
  return text .. "; indentexpr is Neovim's own (" .. vim.bo[buffer].indentexpr .. ')'
end

-- :SqlIndt1 [on|off|toggle|status] for the current buffer.
function M.command(argument)
  local buffer = vim.api.nvim_get_current_buf()
  if argument == '' or argument == 'status' then
    vim.api.nvim_echo({ { status(buffer) } }, false, {})
    return
  end
  local on
  if argument == 'on' then
    on = true
  elseif argument == 'off' then
    on = false
  elseif argument == 'toggle' then
    on = not (buffers[buffer] and buffers[buffer].active)
  else
    vim.api.nvim_err_writeln('sqlindt1: :SqlIndt1 takes on, off, toggle or status')
    return
  end
  if on and not buffers[buffer] then
    M.attach(buffer)
  end
  vim.b[buffer].sqlindt1_enabled = on
  if not M.apply(buffer, true) then
    vim.api.nvim_err_writeln('sqlindt1: ' .. library.error)
  end
end

return M
