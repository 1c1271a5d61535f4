-- Tests of the Neovim plugin in editors/nvim.  This script runs in a headless
-- driver Neovim and starts real Neovims (`nvim --embed --headless`) as its
-- subjects, which it drives over their RPC channel: keys go in with
-- nvim_input one at a time (the driver waits until each has been handled) or
-- all at once, and the buffer, the cursor and the messages are read back.
--
-- Environment: SQLINDT1_NVIM_PLUGIN (editors/nvim), SQLINDT1_LIBRARY (the
-- built libsqlindt1.so), SQLINDENT (the built sqlindent), SQLINDT1_NVIM_GROUP
-- (which group of cases to run), SQLINDT1_NOT_LIBRARY (a shared library with
-- the entry points' names whose initialisation call answers 0).

local PLUGIN = assert(vim.env.SQLINDT1_NVIM_PLUGIN, 'SQLINDT1_NVIM_PLUGIN not set')
local LIBRARY = assert(vim.env.SQLINDT1_LIBRARY, 'SQLINDT1_LIBRARY not set')
local SQLINDENT = assert(vim.env.SQLINDENT, 'SQLINDENT not set')
local NOT_LIBRARY = assert(vim.env.SQLINDT1_NOT_LIBRARY, 'SQLINDT1_NOT_LIBRARY not set')
local HERE = vim.fn.fnamemodify(debug.getinfo(1, 'S').source:sub(2), ':p:h')
local FIXTURES = HERE .. '/../fixtures'
local TMP = vim.fn.tempname()
vim.fn.mkdir(TMP, 'p')

local failures = {}

local function fail(message)
  table.insert(failures, message)
end

local function check(condition, message)
  if not condition then
    fail(message)
  end
  return condition
end

local function same(actual, expected, what)
  if vim.deep_equal(actual, expected) then
    return true
  end
  fail(what .. '\n  expected: ' .. vim.inspect(expected) .. '\n  actual:   ' .. vim.inspect(actual))
  return false
end

local function read_file(path)
  local file = assert(io.open(path, 'rb'))
  local data = file:read('*a')
  file:close()
  return data
end

local function write_file(path, data)
  local file = assert(io.open(path, 'wb'))
  file:write(data)
  file:close()
end

local function split_lines(data)
  local lines = vim.split(data, '\n', { plain = true })
  if lines[#lines] == '' then
    table.remove(lines)
  end
  return lines
end

local function fixture(name)
  return split_lines(read_file(FIXTURES .. '/' .. name))
end

local function spaces(count)
  return string.rep(' ', count)
end

-- Leading width as the library measures it (each tab counts tab_width).
local function width(line, tab_width)
  local run = line:match('^[ \t]*')
  local _, tabs = run:gsub('\t', '')
  return #run - tabs + tabs * tab_width
end

local function strip(line)
  return (line:gsub('^[ \t]+', ''))
end

-- Key codes for nvim_input, one per character.
local function key_list(text)
  local list = {}
  for _, char in ipairs(vim.fn.split(text, '\\zs')) do
    if char == '<' then
      char = '<LT>'
    elseif char == '\n' then
      char = '<CR>'
    end
    table.insert(list, char)
  end
  return list
end

-- Keys written as in a mapping ("i<CR>"), one per key for nvim_input.
local function notation(text)
  local list, pending = {}, nil
  for _, char in ipairs(vim.fn.split(text, '\\zs')) do
    if pending then
      pending = pending .. char
      if char == '>' then
        table.insert(list, pending)
        pending = nil
      end
    elseif char == '<' then
      pending = char
    else
      table.insert(list, char)
    end
  end
  return list
end

-- sqlindent's output on a file, byte for byte (system() would turn NUL
-- bytes into others, so it goes through a file), under the given rules
-- (default 'host', the rules start() gives a subject by default).
local function sqlindent(path, arguments, rules)
  local command = { SQLINDENT, '--rules', rules or 'host' }
  vim.list_extend(command, arguments)
  table.insert(command, path)
  for i, word in ipairs(command) do
    command[i] = vim.fn.shellescape(word)
  end
  local output = TMP .. '/sqlindent.out'
  local messages = vim.fn.system(table.concat(command, ' ') .. ' > ' .. vim.fn.shellescape(output))
  assert(vim.v.shell_error == 0, 'sqlindent failed: ' .. messages)
  return read_file(output)
end

-- A fresh copy of a fixture under a name of its own: Neovim keeps an edited
-- buffer in memory when another file is opened ('hidden').
local copies = 0
local function fresh_copy(name)
  copies = copies + 1
  local path = string.format('%s/%d-%s', TMP, copies, name)
  write_file(path, read_file(FIXTURES .. '/' .. name))
  return path
end

-- Long contents: the first line that differs, cut short.
local function same_bytes(actual, expected, what)
  if actual == expected then
    return
  end
  local a, e = split_lines(actual), split_lines(expected)
  for i = 1, math.max(#a, #e) do
    if a[i] ~= e[i] then
      fail(string.format('%s: line %d\n  expected: %s\n  actual:   %s', what, i,
        vim.inspect((e[i] or ''):sub(1, 80)), vim.inspect((a[i] or ''):sub(1, 80))))
      return
    end
  end
  fail(what .. ': the final newline differs')
end

---------------------------------------------------------------------------
-- Subjects

local Subject = {}
Subject.__index = Subject

-- options: plugin (the plugin folder to put first on 'runtimepath', default
-- PLUGIN; false for a Neovim without the plugin), library (for
-- g:sqlindt1_library, default LIBRARY; false leaves it unset), rules (for
-- g:sqlindt1_rules, default 'host', the rules the shared fixtures are
-- typed by; false leaves it unset), commands (run before the start-up
-- files, e.g. settings).
local function start(options)
  options = options or {}
  local command = { vim.v.progpath, '--embed', '--headless', '-u', 'NORC', '-i', 'NONE', '-n' }
  local function early(ex)
    vim.list_extend(command, { '--cmd', ex })
  end
  local plugin = options.plugin == nil and PLUGIN or options.plugin
  if plugin then
    early('lua vim.opt.runtimepath:prepend(' .. string.format('%q', plugin) .. ')')
  end
  local library = options.library == nil and LIBRARY or options.library
  if library then
    early('lua vim.g.sqlindt1_library = ' .. string.format('%q', library))
  end
  local rules = options.rules == nil and 'host' or options.rules
  if rules then
    early('lua vim.g.sqlindt1_rules = ' .. string.format('%q', rules))
  end
  for _, ex in ipairs(options.commands or {}) do
    early(ex)
  end
  local home = TMP .. '/home'
  local channel = vim.fn.jobstart(command, {
    rpc = true,
    env = { XDG_CONFIG_HOME = home .. '/config', XDG_DATA_HOME = home .. '/data',
            XDG_CACHE_HOME = home .. '/cache', XDG_STATE_HOME = home .. '/state', HOME = home },
  })
  assert(channel > 0, 'cannot start ' .. vim.v.progpath)
  return setmetatable({ channel = channel }, Subject)
end

function Subject:request(method, ...)
  return vim.fn.rpcrequest(self.channel, method, ...)
end

function Subject:lua(code, ...)
  return self:request('nvim_exec_lua', code, { ... })
end

function Subject:command(ex)
  self:request('nvim_command', ex)
end

function Subject:lines()
  return self:request('nvim_buf_get_lines', 0, 0, -1, false)
end

function Subject:option(name)
  return self:request('nvim_buf_get_option', 0, name)
end

-- The cursor line and the cursor's byte column (0-based).
function Subject:state()
  return self:lua([[
    local cursor = vim.api.nvim_win_get_cursor(0)
    return { vim.api.nvim_get_current_line(), cursor[2] }
  ]])
end

-- Types the keys one at a time; each is handled before the next goes in.
-- Calls after(key) after each key when given.
function Subject:type(keys, after)
  for _, key in ipairs(keys) do
    self:request('nvim_input', key)
    if after then
      after(key)
    else
      self:request('nvim_eval', '0')
    end
  end
end

-- Every key in one go: Neovim gets them as typeahead.
function Subject:type_at_once(keys)
  local text = table.concat(keys)
  local written = self:request('nvim_input', text)
  assert(written == #text, 'nvim_input took ' .. written .. ' of ' .. #text .. ' bytes')
  self:request('nvim_eval', '0')
end

-- A new buffer with the filetype sql (so Neovim's and the plugin's indent
-- scripts run) and the given lines and buffer settings.
function Subject:sql_buffer(lines, settings)
  self:command('enew!')
  if settings then
    self:command(settings)
  end
  self:command('setlocal filetype=sql')
  if lines then
    self:request('nvim_buf_set_lines', 0, 0, -1, false, lines)
  end
end

function Subject:edit(path, settings)
  self:command('edit! ' .. vim.fn.fnameescape(path))
  if settings then
    self:command(settings)
  end
end

-- Error and warning messages and v:errmsg.
function Subject:messages()
  return self:lua("return { vim.v.errmsg, vim.fn.execute('messages') }")
end

function Subject:no_errors(what)
  local messages = self:messages()
  check(messages[1] == '', what .. ': v:errmsg is ' .. vim.inspect(messages[1]))
  check(not messages[2]:find('E%d+:') and not messages[2]:find('[Ee]rror'),
    what .. ': error messages: ' .. messages[2])
end

function Subject:stop()
  pcall(vim.fn.rpcnotify, self.channel, 'nvim_command', 'qall!')
  if vim.fn.jobwait({ self.channel }, 5000)[1] == -1 then
    vim.fn.jobstop(self.channel)
  end
end

---------------------------------------------------------------------------
-- Comparing a re-indented file with sqlindent's output

-- Neovim rebuilds the leading white space of every line it re-indents
-- ('expandtab': spaces; else tabs, then spaces), also where the width stays;
-- sqlindent leaves such a line byte for byte.  So per line: the same text
-- after the white space, the same width as the library measures it, and
-- every line sqlindent changed is byte for byte what sqlindent wrote.
local function agree(actual, expected, original, tab_width, what)
  if not same(#actual, #expected, what .. ': line count') then
    return
  end
  for i = 1, #expected do
    local wanted = expected[i]
    local line = actual[i]
    local ok = strip(line) == strip(wanted) and width(line, tab_width) == width(wanted, tab_width)
    if wanted ~= original[i] then
      ok = ok and line == wanted
    end
    if not ok then
      fail(string.format('%s: line %d\n  sqlindent: %s\n  Neovim:    %s', what, i,
        vim.inspect(wanted), vim.inspect(line)))
      return
    end
  end
end

---------------------------------------------------------------------------
-- Groups

local groups = {}

-- The procedure in fixtures/procedure.sql, typed line by line with each
-- line's text flush left and Enter after each line; the plugin indents every
-- new line and moves a line as its typed characters make it close a block
-- or no longer close one.  Settings: 'expandtab', 'shiftwidth' 4, 'tabstop'
-- 8.  fixtures/procedure.moves says where the lines stand while they are
-- typed, and why; fixtures/closing_words.txt has single lines typed into a
-- block.  Tests of other editors read the same files.

-- Rows of tab-separated fields of a fixture, with its "# " comments left
-- out and the lines after "> " apart.
local function table_fixture(name)
  local rows, buffer = {}, {}
  for _, line in ipairs(fixture(name)) do
    if line:sub(1, 2) == '> ' then
      table.insert(buffer, line:sub(3))
    elseif line:sub(1, 1) ~= '#' then
      table.insert(rows, vim.split(line, '\t', { plain = true }))
    end
  end
  return rows, buffer
end

-- Line -> list of { first, last, width }: where procedure.sql's lines stand
-- after the keys that complete their first first to last characters.
local function procedure_moves()
  local moves = {}
  for _, row in ipairs((table_fixture('procedure.moves'))) do
    local line = tonumber(row[1])
    moves[line] = moves[line] or {}
    table.insert(moves[line], { tonumber(row[2]), tonumber(row[3]), tonumber(row[4]) })
  end
  return moves
end

-- The width a line stands at after p of its characters, from its moves.
local function width_at(moves, p, final)
  for _, move in ipairs(moves or {}) do
    if p >= move[1] and p <= move[2] then
      return move[3]
    end
  end
  return final
end

local SETTINGS_4_8 = 'setlocal expandtab shiftwidth=4 tabstop=8'

local function procedure_keys(expected)
  local typed = {}
  for _, line in ipairs(expected) do
    table.insert(typed, strip(line))
  end
  local keys = key_list(table.concat(typed, '\n'))
  table.insert(keys, 1, 'i')
  return keys, typed
end

groups.Typing = function()
  local expected = fixture('procedure.sql')
  local keys, typed = procedure_keys(expected)
  local subject = start()

  -- Key by key, with the line and the cursor recorded after every key.
  subject:edit(TMP .. '/typed-by-key.sql', SETTINGS_4_8)
  local trace = {}
  subject:type(keys, function()
    table.insert(trace, subject:state())
  end)
  subject:type({ '<Esc>' })
  same(subject:lines(), expected, 'typed key by key: buffer')

  -- After the key that completes prefix p of line k the line must be at the
  -- width the rules give for that moment, with the cursor right after the
  -- typed text (also just after a line moved).
  local wanted = {}
  local moves = procedure_moves()
  for k, text in ipairs(typed) do
    local final = width(expected[k], 8)
    for p = 0, #text do
      local at = width_at(moves[k], p, final)
      table.insert(wanted, { spaces(at) .. text:sub(1, p), at + p })
    end
  end
  for i = 1, math.max(#wanted, #trace) do
    if not vim.deep_equal(trace[i], wanted[i]) then
      fail(string.format('typed key by key: after key %d (%s): expected %s, got %s', i,
        vim.inspect(keys[i]), vim.inspect(wanted[i]), vim.inspect(trace[i])))
      break
    end
  end

  -- The same keys as typeahead: every character is still checked.
  subject:edit(TMP .. '/typed-at-once.sql', SETTINGS_4_8)
  local at_once = vim.deepcopy(keys)
  table.insert(at_once, '<Esc>')
  subject:type_at_once(at_once)
  same(subject:lines(), expected, 'typed all at once: buffer')

  -- Single lines typed into a block: out at "END" or "ELSE", back at the
  -- next letter when the word goes on; key by key, then as typeahead, whose
  -- buffer must also be what == makes of it.
  local rows, buffer = table_fixture('closing_words.txt')
  for _, row in ipairs(rows) do
    local text, first, last, out = row[1], tonumber(row[2]), tonumber(row[3]), tonumber(row[4])
    subject:sql_buffer(buffer, SETTINGS_4_8)
    subject:request('nvim_win_set_cursor', 0, { #buffer, 0 })
    local line_keys = key_list(text)
    table.insert(line_keys, 1, 'o')
    local states = {}
    subject:type(line_keys, function()
      table.insert(states, subject:state())
    end)
    subject:type({ '<Esc>' })
    for p = 0, #text do
      local at = (p >= first and p <= last) and out or 8
      if not same(states[p + 1], { spaces(at) .. text:sub(1, p), at + p },
          string.format('%q typed into a block, after %d characters', text, p)) then
        break
      end
    end
    subject:sql_buffer(buffer, SETTINGS_4_8)
    subject:request('nvim_win_set_cursor', 0, { #buffer, 0 })
    table.insert(line_keys, '<Esc>')
    subject:type_at_once(line_keys)
    local typed_line = subject:lines()[#buffer + 1]
    subject:command('normal! G==')
    local final = spaces(#text >= first and #text <= last and out or 8) .. text
    same({ typed_line, subject:lines()[#buffer + 1] }, { final, final },
      string.format('%q typed as typeahead, then ==', text))
  end

  subject:no_errors('typing')
  subject:stop()
end

-- Keys on a few lines: the current line and the cursor column (bytes,
-- 0-based) afterwards, still in Insert mode.  Widths use 'shiftwidth' 4 and
-- 'tabstop' 8 with 'expandtab' unless the case says otherwise.
local KEY_CASES = {
  { 'o after an opening line: one step in',
    lines = { 'begin' }, cursor = { 1, 0 }, keys = 'o', line = '    ', col = 4 },
  { 'O: judged from the line above the new one',
    lines = { 'begin', 'end' }, cursor = { 2, 0 }, keys = 'O', line = '    ', col = 4 },
  { 'o after a plain line: aligned',
    lines = { '    if a then', '        x;', '    end if;' }, cursor = { 3, 0 }, keys = 'o',
    line = '    ', col = 4 },
  { 'Enter splitting "begin end": "end" closes what "begin" opened',
    lines = { 'begin end' }, cursor = { 1, 5 }, keys = 'i<CR>', line = 'end', col = 0 },
  { 'Enter splitting after "then": one step in',
    lines = { 'if a then x;' }, cursor = { 1, 9 }, keys = 'i<CR>', line = '    x;', col = 4 },
  { "'shiftwidth' 0 steps by 'tabstop'", settings = 'setlocal expandtab shiftwidth=0 tabstop=6',
    lines = { 'begin' }, cursor = { 1, 0 }, keys = 'o', line = '      ', col = 6 },
  { 'last letter of "end if" at the end of the line',
    lines = { 'begin', '        end i' }, cursor = { 2, 0 }, keys = 'Af', line = 'end if', col = 6 },
  { 'a letter typed in the middle completes "when 2 then"; the cursor stays after it',
    lines = { '    case x', '    when 1 then', '        call a();', '        when  then' },
    cursor = { 4, 13 }, keys = 'i2', line = '    when 2 then', col = 10 },
  { 'double-byte text before the cursor',
    lines = { '    if x then', '        set s = 1;', "        when '日本' the" },
    cursor = { 3, 0 }, keys = 'An', line = "    when '日本' then", col = 22 },
  { 'Replace mode',
    lines = { 'begin', '    x;', '        end xx' }, cursor = { 3, 12 }, keys = 'Rif',
    line = 'end if', col = 6 },
  { "tabs with 'noexpandtab'", settings = 'setlocal noexpandtab shiftwidth=4 tabstop=4',
    lines = { '\tif a then', '\t\tx;', '\t\tend i' }, cursor = { 3, 0 }, keys = 'Af',
    line = '\tend if', col = 7 },
  { '"else " (a space after "else") closes nothing: it stays where "else" put it',
    lines = { 'if a then', '    x;', '    els' }, cursor = { 2, 0 }, keys = 'jAe ',
    line = 'else ', col = 5 },
  { 'a character that closes nothing leaves the line',
    lines = { 'begin', '            x' }, cursor = { 2, 0 }, keys = 'A;', line = '            x;',
    col = 14 },
  { '")" at the start of a line leaves it (the library decides, not indentkeys)',
    lines = { 'begin', '          foo' }, cursor = { 2, 10 }, keys = 'i)', line = '          )foo',
    col = 11 },
}

-- expected(case) gives the line and the column the case must end with
-- (default: case.line and case.col); settings are added after the case's.
local function run_key_cases(subject, cases, what, expected, settings)
  for _, case in ipairs(cases) do
    subject:sql_buffer(case.lines, (case.settings or SETTINGS_4_8) .. (settings or ''))
    subject:request('nvim_win_set_cursor', 0, case.cursor)
    subject:type(notation(case.keys))
    local state = subject:state()
    same(state, expected and expected(case) or { case.line, case.col }, what .. ': ' .. case[1])
    subject:type({ '<Esc>' })
  end
end

groups.Keys = function()
  local subject = start()
  run_key_cases(subject, KEY_CASES, 'keys')
  subject:no_errors('keys')
  subject:stop()
end

-- Inserts Neovim repeats itself (a count, "."): the same buffer as typing
-- what it replays by hand (a count on o or O repeats the text on new lines
-- below the first, as Enter does), and that buffer.
local REPEAT_CASES = {
  { '3oEND IF;<Esc>', lines = { 'begin', '    if y then', '        set a = 1;' }, cursor = { 3, 0 },
    keys = '3oEND IF;<Esc>', by_hand = 'oEND IF;<CR>END IF;<CR>END IF;<Esc>',
    result = { 'begin', '    if y then', '        set a = 1;', '    END IF;', 'END IF;', 'END IF;' } },
  { '2OELSE<Esc>', lines = { 'if a then', '    x;', '    y;' }, cursor = { 3, 0 },
    keys = '2OELSE<Esc>', by_hand = 'OELSE<CR>ELSE<Esc>',
    result = { 'if a then', '    x;', 'ELSE', 'ELSE', '    y;' } },
  { '. after a typed closing line', lines = { 'begin', '    if y then', '        set a = 1;' },
    cursor = { 3, 0 }, keys = 'oEND IF;<Esc>.', by_hand = 'oEND IF;<Esc>oEND IF;<Esc>',
    result = { 'begin', '    if y then', '        set a = 1;', '    END IF;', 'END IF;' } },
  { '2. after "else" was typed', lines = { 'if a then', '    x;' }, cursor = { 2, 0 },
    keys = 'oelse<Esc>2.', by_hand = 'oelse<Esc>oelse<CR>else<Esc>',
    result = { 'if a then', '    x;', 'else', 'else', 'else' } },
  { '. of "A" completing "end loop"', lines = { 'while a loop', '    x;', '    end', '    end' },
    cursor = { 3, 0 }, keys = 'A loop<Esc>j.', by_hand = 'A loop<Esc>jA loop<Esc>',
    result = { 'while a loop', '    x;', 'end loop', 'end loop' } },
}

-- A count leaves Neovim waiting for the command, when it answers no request:
-- digits go in together with the key after them.
local function counted(keys)
  local list, digits = {}, ''
  for _, key in ipairs(keys) do
    if key:match('^%d$') then
      digits = digits .. key
    else
      table.insert(list, digits .. key)
      digits = ''
    end
  end
  return list
end

groups.Repeat = function()
  local subject = start()
  for _, case in ipairs(REPEAT_CASES) do
    local buffers = {}
    for _, keys in ipairs({ case.keys, case.by_hand }) do
      subject:sql_buffer(case.lines, SETTINGS_4_8)
      subject:request('nvim_win_set_cursor', 0, case.cursor)
      subject:type(counted(notation(keys)))
      table.insert(buffers, subject:lines())
    end
    same(buffers[1], buffers[2], case[1] .. ': the same as by hand')
    same(buffers[2], case.result, case[1] .. ': by hand')
  end

  -- As typeahead: a comma (a key Neovim does not ask 'indentexpr' about),
  -- then == on the same line, re-indents it.
  subject:sql_buffer({ 'begin', 'x' }, SETTINGS_4_8)
  subject:type_at_once(notation('jA,<Esc>=='))
  same(subject:lines(), { 'begin', '    x,' }, 'typeahead: a comma, then ==')
  subject:no_errors('repeat')
  subject:stop()
end

-- b:/g:sqlindt1_through_blank_lines: the library is answered with the
-- nearest line above that is not empty.  Each case gives the line and the
-- column with the option on (line, col) and off (off).
local THROUGH = ' | let b:sqlindt1_through_blank_lines = 1'
local BLANK_KEY_CASES = {
  { 'o after an empty line: judged from "if … then" above it',
    lines = { 'begin', '    if y then', '' }, cursor = { 3, 0 }, keys = 'o',
    line = spaces(8), col = 8, off = { '', 0 } },
  { 'a closing line typed after an empty line',
    lines = { 'begin', '    if y then', '        set a = 1;', '' }, cursor = { 4, 0 }, keys = 'oEND IF;',
    line = '    END IF;', col = 11, off = { 'END IF;', 7 } },
  { 'O below an empty line',
    lines = { 'begin', '', 'end' }, cursor = { 3, 0 }, keys = 'O', line = spaces(4), col = 4,
    off = { '', 0 } },
  { 'Enter after two empty lines',
    lines = { '    if a then', '', 'x' }, cursor = { 3, 0 }, keys = 'i<CR>', line = spaces(8) .. 'x',
    col = 8, off = { 'x', 0 } },
  { 'a line of white space only is not empty',
    lines = { 'begin', '  ', '', '' }, cursor = { 4, 0 }, keys = 'o', line = '  ', col = 2,
    off = { '', 0 } },
  { 'no line above is other than empty: as after an empty line',
    lines = { '', '', '   en' }, cursor = { 3, 0 }, keys = 'Ad', line = 'end', col = 3,
    off = { 'end', 3 } },
}

local function blank_on(case)
  return { case.line, case.col }
end

local function blank_off(case)
  return case.off
end

groups.BlankLines = function()
  local subject = start()
  run_key_cases(subject, BLANK_KEY_CASES, 'b: on', blank_on, THROUGH)
  run_key_cases(subject, BLANK_KEY_CASES, 'off by default', blank_off)

  -- A nested procedure with empty lines typed key by key: what sqlindent
  -- --through-blank-lines and gg=G make of its text flush left.  Off, the
  -- same keys give another buffer.
  local expected = fixture('blank_lines.sql')
  local keys, typed = procedure_keys(expected)
  table.insert(keys, '<Esc>')
  subject:sql_buffer(nil, SETTINGS_4_8 .. THROUGH)
  subject:type(keys)
  same(subject:lines(), expected, 'blank_lines.sql typed with the option on')
  local path = TMP .. '/flush-left-blank-lines.sql'
  write_file(path, table.concat(typed, '\n') .. '\n')
  local arguments = { '--indent', '4', '--tab-width', '8', '--use-spaces', '--through-blank-lines' }
  same(split_lines(sqlindent(path, arguments)), expected, 'sqlindent --through-blank-lines of it flush left')
  subject:edit(path, SETTINGS_4_8 .. THROUGH)
  subject:command('normal! gg=G')
  same(subject:lines(), expected, 'gg=G of it flush left with the option on')
  subject:sql_buffer(nil, SETTINGS_4_8)
  subject:type(keys)
  check(not vim.deep_equal(subject:lines(), expected), 'blank_lines.sql typed with the option off: the same')

  -- A badly indented file with an empty line, and the same file with the
  -- option off (sqlindent without it), which differ.
  local on_file, off_file = fresh_copy('messy.sql'), fresh_copy('messy.sql')
  subject:edit(on_file, SETTINGS_4_8 .. THROUGH)
  subject:command('normal! gg=G')
  local on = subject:lines()
  same(on, split_lines(sqlindent(on_file, arguments)), 'messy.sql, gg=G with the option on')
  subject:edit(off_file, SETTINGS_4_8)
  subject:command('normal! gg=G')
  table.remove(arguments)
  same(subject:lines(), split_lines(sqlindent(off_file, arguments)), 'messy.sql, gg=G with the option off')
  check(not vim.deep_equal(subject:lines(), on), 'messy.sql: the option changes nothing')
  subject:no_errors('blank lines')
  subject:stop()

  -- g: for every buffer; b: wins over it.
  local global = start({ commands = { 'let g:sqlindt1_through_blank_lines = 1' } })
  run_key_cases(global, BLANK_KEY_CASES, 'g: on', blank_on)
  run_key_cases(global, BLANK_KEY_CASES, 'g: on, b: off', blank_off,
    ' | let b:sqlindt1_through_blank_lines = v:false')
  global:stop()
end

-- gg=G on badly indented files gives what sqlindent gives with the same
-- settings ('shiftwidth', 'tabstop'; 'expandtab' for --use-spaces).
local REINDENT_CASES = {
  { 'messy.sql', sw = 4, ts = 8, et = true, exact = true },
  { 'messy.sql', sw = 2, ts = 8, et = true, exact = true },
  { 'messy.sql', sw = 3, ts = 5, et = true, exact = true },
  { 'messy.sql', sw = 4, ts = 4, et = false },
  { 'tabs.sql', sw = 4, ts = 8, et = true },
  { 'tabs.sql', sw = 4, ts = 4, et = false },
  { 'tabs.sql', sw = 2, ts = 3, et = true },
  { 'messy.sql', sw = 4, ts = 8, et = true, lines = { 6, 12 } },
  { 'tabs.sql', sw = 4, ts = 4, et = false, lines = { 15, 19 } },
}

groups.Reindent = function()
  local subject = start()
  for _, case in ipairs(REINDENT_CASES) do
    local path = FIXTURES .. '/' .. case[1]
    local copy = fresh_copy(case[1])
    subject:edit(copy, string.format('setlocal %s shiftwidth=%d tabstop=%d',
      case.et and 'expandtab' or 'noexpandtab', case.sw, case.ts))
    local arguments = { '--indent', tostring(case.sw), '--tab-width', tostring(case.ts),
      case.et and '--use-spaces' or '--use-tabs' }
    local what = string.format('%s sw=%d ts=%d %s', case[1], case.sw, case.ts,
      case.et and 'expandtab' or 'noexpandtab')
    if case.lines then
      local first, last = case.lines[1], case.lines[2]
      subject:command(string.format('normal! %dG%d==', first, last - first + 1))
      vim.list_extend(arguments, { '--lines', first .. ':' .. last })
      what = what .. string.format(' lines %d-%d (==)', first, last)
    else
      subject:command('normal! gg=G')
      what = what .. ' (gg=G)'
    end
    local expected = split_lines(sqlindent(path, arguments))
    local actual = subject:lines()
    agree(actual, expected, fixture(case[1]), case.ts, what)
    if case.exact then
      same(actual, expected, what .. ', byte for byte')
    end
  end
  subject:no_errors('re-indent')
  subject:stop()
end

-- The default rules (sql), with no rules setting anywhere: the procedures
-- fixtures/sql_fixtures.txt names (the sql rules' own, indented as their
-- communities do) flush left, typed line by line key by key with Enter
-- after each line, and re-indented with gg=G; either way the buffer is what
-- sqlindent makes of the same text, byte for byte.  sql_off.sql: gg=G keeps
-- the bytes of the lines between "-- sqlindent: off" and "-- sqlindent: on"
-- and gives what sqlindent gives.
local SQL_FIXTURES = HERE .. '/../fixtures/sql/'

groups.Sql = function()
  local subject = start({ rules = false })
  for _, row in ipairs((table_fixture('sql_fixtures.txt'))) do
    local name, step, tab_width, tabs, what = unpack(row)
    local settings = string.format('setlocal %s shiftwidth=%s tabstop=%s',
      tabs == '1' and 'noexpandtab' or 'expandtab', step, tab_width)
    local arguments = { '--indent', step, '--tab-width', tab_width,
      tabs == '1' and '--use-tabs' or '--use-spaces' }
    local typed = {}
    for _, line in ipairs(split_lines(read_file(SQL_FIXTURES .. name))) do
      table.insert(typed, strip(line))
    end
    local flat = TMP .. '/flat-' .. name:gsub('/', '-')
    write_file(flat, table.concat(typed, '\n') .. '\n')
    local expected = split_lines(sqlindent(flat, arguments, 'sql'))
    check(not vim.deep_equal(expected, typed), name .. ': sqlindent leaves it flush left')

    if what == 'typed' then
      subject:sql_buffer(nil, settings)
      local keys = key_list(table.concat(typed, '\n'))
      table.insert(keys, 1, 'i')
      table.insert(keys, '<Esc>')
      subject:type(keys)
      same(subject:lines(), expected, name .. ' typed key by key')
    end
    subject:edit(flat, settings)
    subject:command('normal! gg=G')
    same(subject:lines(), expected, name .. ' flush left, gg=G')
  end

  local path = fresh_copy('sql_off.sql')
  local original = fixture('sql_off.sql')
  subject:edit(path, SETTINGS_4_8)
  subject:command('normal! gg=G')
  local lines = subject:lines()
  same(lines, split_lines(sqlindent(path, { '--indent', '4', '--use-spaces' }, 'sql')), 'sql_off.sql, gg=G')
  check(not vim.deep_equal(lines, original), 'sql_off.sql: gg=G changes nothing')
  local off = false
  for i, line in ipairs(original) do
    if line:find('sqlindent: on', 1, true) then
      off = false
    end
    if off then
      same(lines[i], line, 'sql_off.sql: line ' .. i .. ', between off and on')
    end
    off = off or line:find('sqlindent: off', 1, true) ~= nil
  end
  subject:no_errors('sql rules')
  subject:stop()
end

-- What one Neovim does with SQL: gg=G of messy.sql, the procedure typed
-- flush left, ")" typed at the start of an indented line, and the buffer's
-- indent options.  setup(subject) runs in each new SQL buffer.
local function behaviour(subject, setup)
  local result = {}
  subject:edit(fresh_copy('messy.sql'), SETTINGS_4_8)
  if setup then
    setup(subject)
  end
  subject:command('normal! gg=G')
  result.reindented = subject:lines()
  result.indentexpr = subject:option('indentexpr')
  result.indentkeys = subject:option('indentkeys')

  subject:sql_buffer(nil, SETTINGS_4_8)
  if setup then
    setup(subject)
  end
  local keys = procedure_keys(fixture('procedure.sql'))
  vim.list_extend(keys, key_list('\n          )x'))
  table.insert(keys, '<Esc>')
  subject:type(keys)
  result.typed = subject:lines()
  return result
end

groups.Toggle = function()
  local plain = start({ plugin = false })
  local neovim = behaviour(plain)
  plain:stop()

  local subject = start()
  local on = behaviour(subject)
  check(not vim.deep_equal(on.reindented, neovim.reindented),
    'the plugin on re-indents messy.sql just as Neovim does: the comparison proves nothing')
  check(not vim.deep_equal(on.typed, neovim.typed),
    'the plugin on types the procedure just as Neovim does: the comparison proves nothing')
  -- Neovim's own re-indenting keys for SQL are gone (")" is only a key
  -- after which the library is asked, see the Keys group).
  for _, entry in ipairs(vim.split(neovim.indentkeys, ',', { plain = true })) do
    if #entry > 1 and entry ~= '!^F' then
      check(not vim.tbl_contains(vim.split(on.indentkeys, ',', { plain = true }), entry),
        "plugin on: Neovim's own indent key " .. entry .. ' is still in indentkeys')
    end
  end

  local ways = {
    { ':SqlIndt1 off', function(s) s:command('SqlIndt1 off') end },
    { 'let b:sqlindt1_enabled = 0', function(s) s:command('let b:sqlindt1_enabled = 0') end },
    { 'vim.b.sqlindt1_enabled = false', function(s) s:lua('vim.b.sqlindt1_enabled = false') end },
    { ':SqlIndt1 toggle', function(s) s:command('SqlIndt1 toggle') end },
  }
  for _, way in ipairs(ways) do
    same(behaviour(subject, way[2]), neovim, way[1] .. ' gives Neovim\'s own indentation')
  end
  same(behaviour(subject, function(s)
    s:command('SqlIndt1 off')
    s:command('SqlIndt1 on')
  end), on, ':SqlIndt1 off, then on, gives the plugin back')
  same(behaviour(subject, function(s)
    s:command('let b:sqlindt1_enabled = 0')
    s:command('let b:sqlindt1_enabled = 1')
  end), on, 'b:sqlindt1_enabled 0, then 1, gives the plugin back')
  subject:no_errors('toggle')

  -- Switched off for every buffer from the start; on again per buffer.
  local off = start({ commands = { 'let g:sqlindt1_enabled = 0' } })
  same(behaviour(off), neovim, 'g:sqlindt1_enabled = 0')
  same(behaviour(off, function(s) s:command('SqlIndt1 on') end), on,
    'g:sqlindt1_enabled = 0, then :SqlIndt1 on')
  off:stop()

  -- Another filetype lets go of the buffer.
  subject:sql_buffer({ 'begin' }, SETTINGS_4_8)
  subject:command('setlocal filetype=text')
  local autocmds = subject:lua("return #vim.api.nvim_get_autocmds({ group = 'sqlindt1', buffer = 0 })")
  same({ subject:option('indentexpr'), subject:option('indentkeys'), autocmds },
    { '', '0{,0},0),0],:,0#,!^F,o,O,e', 0 }, 'filetype sql, then text: options and autocommands')
  subject:type({ 'o', 'e', 'n', 'd', '<Esc>' })
  same(subject:lines(), { 'begin', 'end' }, 'filetype text: nothing re-indents')
  subject:no_errors('filetype change')
  subject:stop()
end

local function sql_messages(subject)
  local count = 0
  for line in vim.gsplit(subject:messages()[2], '\n') do
    if line:find('sqlindt1', 1, true) then
      count = count + 1
    end
  end
  return count
end

local function status(subject)
  return subject:lua("return vim.fn.execute('SqlIndt1 status')")
end

-- A copy of the plugin folder at folder.
local function copy_plugin(folder)
  for _, file in ipairs(vim.fn.globpath(PLUGIN, '**/*', false, true)) do
    if vim.fn.isdirectory(file) == 0 then
      local target = folder .. '/' .. file:sub(#PLUGIN + 2)
      vim.fn.mkdir(vim.fn.fnamemodify(target, ':h'), 'p')
      write_file(target, read_file(file))
    end
  end
  return folder
end

-- A copy of the plugin folder inside a tree of its own, as if the source
-- tree were there: root/editors/nvim.
local function plugin_copy(root)
  return copy_plugin(root .. '/editors/nvim')
end

local function copy_file(from, to)
  vim.fn.mkdir(vim.fn.fnamemodify(to, ':h'), 'p')
  write_file(to, read_file(from))
end

local STANDARD = { '/usr/local/lib', '/usr/local/lib/x86_64-linux-gnu', '/usr/local/lib/aarch64-linux-gnu',
  '/usr/local/lib64', '/usr/lib/x86_64-linux-gnu', '/usr/lib/aarch64-linux-gnu', '/usr/lib', '/usr/lib64' }

local function installed()
  for _, folder in ipairs(STANDARD) do
    for _, name in ipairs({ 'libsqlindent-rules.so', 'libsqlindent-rules.so.1' }) do
      if vim.loop.fs_stat(folder .. '/' .. name) then
        return folder .. '/' .. name
      end
    end
  end
end

groups.Loading = function()
  local plain = start({ plugin = false })
  local neovim = behaviour(plain)
  plain:stop()

  -- A library that does not load: one message for the session, however
  -- many SQL buffers; Neovim's own indentation; editing works as usual.
  local missing = TMP .. '/nowhere/libsqlindt1.so'
  local not_library = TMP .. '/not-a-library.so'
  write_file(not_library, 'begin\nend\n')
  local no_symbols = vim.fn.glob('/usr/lib/*-linux-gnu*/libm.so.6', false, true)[1]
  check(no_symbols, 'no libm.so.6 to offer as a library without the entry points')
  for _, path in ipairs({ missing, not_library, no_symbols, NOT_LIBRARY }) do
    local subject = start({ library = path })
    same(behaviour(subject), neovim, path .. ": Neovim's own indentation")
    subject:sql_buffer({ 'begin' })
    same(sql_messages(subject), 1, path .. ': messages from sqlindt1')
    check(status(subject):find(path, 1, true), path .. ': :SqlIndt1 status does not name it: '
      .. status(subject))
    local _, said = pcall(subject.command, subject, 'SqlIndt1 on')
    check(tostring(said):find(path, 1, true), path .. ': :SqlIndt1 on says ' .. tostring(said))
    same(subject:option('indentexpr'), neovim.indentexpr, path .. ': indentexpr after :SqlIndt1 on')
    subject:stop()
  end

  -- g:sqlindt1_library: any path and file name.
  local custom = TMP .. '/lib/my-sqlindt1.so'
  copy_file(LIBRARY, custom)
  local subject = start({ library = custom })
  local on = behaviour(subject)
  check(status(subject):find('on in this buffer, library ' .. custom, 1, true),
    'g:sqlindt1_library: ' .. status(subject))
  same(on.indentexpr, "v:lua.require'sqlindt1'.indentexpr()", 'g:sqlindt1_library: indentexpr')
  same(sql_messages(subject), 0, 'g:sqlindt1_library: messages from sqlindt1')
  subject:stop()

  -- Without the option: the standard locations, then the tree's build
  -- folders: those its editors/build-folders names, in its order, then any
  -- other by name; the first file that loads.  Without that list, every
  -- folder by name.
  local root = TMP .. '/tree'
  local copy = plugin_copy(root)
  local built = root .. '/build/%s/reindent/rules/libsqlindent-rules.so'
  for _, folder in ipairs({ 'ci', 'tools', 'default', 'asan' }) do
    vim.fn.mkdir(root .. '/build/' .. folder .. '/reindent/rules', 'p')
  end
  write_file(root .. '/editors/build-folders', '# tried first\nci\n\ntools  # a comment\ndefault\n')
  write_file(built:format('ci'), 'not a library')
  write_file(built:format('tools'), read_file(LIBRARY))
  write_file(built:format('default'), read_file(LIBRARY))
  local expected = installed() or built:format('tools')
  subject = start({ plugin = copy, library = false })
  subject:sql_buffer({ 'begin' })
  check(status(subject):find('on in this buffer, library ' .. expected, 1, true),
    'lookup: expected ' .. expected .. ', ' .. status(subject))
  local function lookup_order(names)
    local order = subject:lua("return require('sqlindt1.library').search_path()")
    local function position(path)
      return vim.fn.index(order, path)
    end
    check(position('/usr/local/lib/libsqlindent-rules.so') == 0, 'lookup: /usr/local/lib is not first')
    check(position('/usr/lib/libsqlindent-rules.so') >= 0, 'lookup: /usr/lib is missing')
    local previous = position('/usr/lib/libsqlindent-rules.so')
    for _, name in ipairs(names) do
      check(position(built:format(name)) > previous, 'lookup order, ' .. name .. ': ' .. vim.inspect(order))
      previous = position(built:format(name))
    end
  end
  lookup_order({ 'ci', 'tools', 'default', 'asan' })
  subject:stop()
  os.remove(root .. '/editors/build-folders')
  subject = start({ plugin = copy, library = false })
  lookup_order({ 'asan', 'ci', 'default', 'tools' })
  subject:stop()

  -- Installed as a Neovim package under a prefix, found by Neovim through
  -- 'packpath': the library installed under the same prefix, in lib or in
  -- its multiarch folder, first even where another one is installed.
  -- The multiarch folder of this very process's C library.
  local triplet = read_file('/proc/self/maps'):match('/([%w_]+%-linux%-gnu%w*)/libc[.-]')
  check(triplet, 'no multiarch folder in /proc/self/maps')
  -- Without a library there (and none installed), the message names it.
  for _, place in ipairs({ 'lib/libsqlindent-rules.so', 'lib/' .. triplet .. '/libsqlindent-rules.so.1', false }) do
    local prefix = TMP .. '/prefix-' .. (place and place:gsub('[/.]', '-') or 'none')
    copy_plugin(prefix .. '/share/nvim/site/pack/sqlindt1/start/sqlindt1')
    local expected_status = 'off in this buffer: libsqlindent-rules.so is installed neither under ' .. prefix .. '/lib'
    if place then
      copy_file(LIBRARY, prefix .. '/' .. place)
      expected_status = 'on in this buffer, library ' .. prefix .. '/' .. place
    end
    subject = start({ plugin = false, library = false,
      commands = { 'set packpath^=' .. vim.fn.fnameescape(prefix .. '/share/nvim/site') } })
    subject:sql_buffer({ 'begin' })
    if place or not installed() then
      check(status(subject):find(expected_status, 1, true),
        'installed under a prefix, ' .. tostring(place) .. ': ' .. status(subject))
    end
    subject:stop()
  end

  -- Nothing to find: the message, and Neovim's own indentation.
  vim.fn.delete(root .. '/build', 'rf')
  subject = start({ plugin = copy, library = false })
  local result = behaviour(subject)
  if installed() then
    same(result.indentexpr, "v:lua.require'sqlindt1'.indentexpr()", 'lookup: installed library')
  else
    same(result, neovim, "no library anywhere: Neovim's own indentation")
    same(sql_messages(subject), 1, 'no library anywhere: messages from sqlindt1')
  end
  subject:stop()
end

-- Bytes Neovim has no trouble with must give the plugin none either.
local function awkward_file()
  local long = string.rep('x', 1000000)
  return table.concat({
    'begin',
    "\tset a = 'x\0y';",
    'if a\0 then',
    '\0\0\0',
    '  set b = ' .. long .. ';',
    'if ' .. string.rep('a = 1 and ', 50000) .. 'b then',
    'call f();',
    "set s = '日本語';",
    "      set t = '\147\250\150\123';", -- Shift_JIS bytes, not UTF-8
    'end if;',
    'end if;',
    'end',
    '',
  }, '\n')
end

groups.BadInput = function()
  local path = TMP .. '/awkward.sql'
  local original = awkward_file()
  write_file(path, original)
  local subject = start()

  subject:edit(path, SETTINGS_4_8)
  subject:command('normal! gg=G')
  subject:command('write')
  local expected = sqlindent(path, { '--indent', '4', '--tab-width', '8', '--use-spaces' })
  same_bytes(read_file(path), expected, 'awkward.sql: gg=G and :write give sqlindent\'s bytes')
  subject:no_errors('awkward.sql, gg=G')

  -- Typing and new lines after and inside those lines.
  local edits = {
    { 3, 'A', ' end if' }, -- after the NUL bytes
    { 4, 'A', 'x' },
    { 5, 'A', ' end' }, -- at the end of the 1 MB line
    { 6, 'o', 'end if' }, -- after the long opening line
    { 9, 'A', '日本 when 1 then' },
    { 10, 'I', 'x' },
  }
  for _, edit in ipairs(edits) do
    subject:request('nvim_win_set_cursor', 0, { edit[1], 0 })
    local keys = key_list(edit[3])
    table.insert(keys, 1, edit[2])
    table.insert(keys, '<Esc>')
    subject:type(keys)
  end
  local lines = subject:lines()
  -- "end if" after the opening line closes what it opened: aligned with it.
  same(lines[7], spaces(8) .. 'end if', 'the line after the long opening line')
  subject:no_errors('awkward.sql, typing')

  -- The engine's request for a line never lets a Lua error out: asked
  -- about a buffer that does not exist, the line cannot be given and the
  -- plugin says so as an error of its own, which keeps the line's indent.
  local ok, message = unpack(subject:lua([[
    local library = require('sqlindt1.library')
    local ok, message = pcall(library.width, 987654, 3, '      end',
      { rules = 1, indent = 4, tab_width = 8, use_tabs = false, through_blank_lines = false })
    return { ok, tostring(message) }
  ]]))
  check(not ok and (message:find('the engine answered 4', 1, true)
      or message:find('Invalid buffer id', 1, true)),
    'a request about a buffer that does not exist: ' .. tostring(message))
  subject:stop()
end

-- :help finds the help file through the shipped tags, which are what
-- :helptags makes of it.
groups.Help = function()
  local subject = start()
  subject:command('help sqlindt1')
  check(subject:lua("return vim.api.nvim_buf_get_name(0)"):find('doc/sqlindt1.txt$'),
    ':help sqlindt1 does not open doc/sqlindt1.txt')
  local copy = TMP .. '/doc'
  vim.fn.mkdir(copy, 'p')
  write_file(copy .. '/sqlindt1.txt', read_file(PLUGIN .. '/doc/sqlindt1.txt'))
  subject:command('helptags ' .. vim.fn.fnameescape(copy))
  same(read_file(PLUGIN .. '/doc/tags'), read_file(copy .. '/tags'), 'doc/tags is up to date')
  for _, tag in ipairs({ 'sqlindt1-library', 'g:sqlindt1_library', 'b:sqlindt1_enabled', ':SqlIndt1',
                         'g:sqlindt1_through_blank_lines', 'b:sqlindt1_through_blank_lines' }) do
    local ok = pcall(subject.command, subject, 'help ' .. tag)
    check(ok, ':help ' .. tag .. ' fails')
  end
  subject:stop()
end

---------------------------------------------------------------------------

local name = vim.env.SQLINDT1_NVIM_GROUP
local group = groups[name or '']
if not group then
  io.stderr:write('unknown group ' .. tostring(name) .. '\n')
  vim.cmd('cquit 2')
end
local ok, err = xpcall(group, debug.traceback)
if not ok then
  fail('error: ' .. tostring(err))
end
if #failures > 0 then
  io.stderr:write(table.concat(failures, '\n') .. '\n')
  io.stderr:write(string.format('nvim.%s: %d failure(s)\n', name, #failures))
  vim.cmd('cquit 1')
end
io.stdout:write('nvim.' .. name .. ': passed\n')
vim.cmd('qall!')
