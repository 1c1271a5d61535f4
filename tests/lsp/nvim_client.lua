-- Neovim's built-in LSP client on sqlindent-lsp, headless: whole-buffer and
-- range formatting of real files; the buffer must then hold what sqlindent
-- prints for the same file and settings.
--
-- Run: nvim --headless -u NONE -i NONE -n -c "luafile nvim_client.lua"
-- Environment: SQLINDENT_LSP, SQLINDENT, SQLINDENT_EXAMPLE.  Exits 0 when
-- every check passes, else prints the failures and exits 1.
local server = assert(os.getenv('SQLINDENT_LSP'))
local sqlindent = assert(os.getenv('SQLINDENT'))
local example = assert(os.getenv('SQLINDENT_EXAMPLE'))

local failures = 0
local function check(ok, what)
  if not ok then
    failures = failures + 1
    io.stderr:write('FAIL ' .. what .. '\n')
  else
    io.stdout:write('ok ' .. what .. '\n')
  end
end

local dir = vim.fn.tempname()
vim.fn.mkdir(dir, 'p')
-- The client's log (lsp.log in stdpath('cache')) and any state go to the
-- temporary folder, never the user's: set before vim.lsp loads, which is
-- when the log's path is taken.
vim.env.XDG_CACHE_HOME = dir .. '/cache'
vim.env.XDG_STATE_HOME = dir .. '/state'

local function read(path)
  local f = assert(io.open(path, 'rb'))
  local text = f:read('a')
  f:close()
  return text
end

local function write(path, text)
  local f = assert(io.open(path, 'wb'))
  f:write(text)
  f:close()
end

-- sqlindent's output for a file, split into lines as the buffer holds them.
local function expected(path, args)
  local cmd = { sqlindent }
  vim.list_extend(cmd, args)
  table.insert(cmd, path)
  local out = vim.fn.system(cmd)
  assert(vim.v.shell_error == 0, 'sqlindent failed on ' .. path)
  out = out:gsub('\r\n', '\n'):gsub('\n$', '')
  return vim.split(out, '\n', { plain = true })
end

local function same(a, b)
  if #a ~= #b then
    return false
  end
  for i = 1, #a do
    if a[i] ~= b[i] then
      io.stderr:write(('line %d: %q ~= %q\n'):format(i, a[i], b[i]))
      return false
    end
  end
  return true
end

local initialized = false
local client_id = vim.lsp.start_client({
  cmd = { server },
  name = 'sqlindent-lsp',
  root_dir = dir,
  on_init = function()
    initialized = true
  end,
})
assert(client_id, 'the client started')
check(vim.wait(10000, function() return initialized end, 10), 'the server initialized')

-- Opens `path` in a new buffer with the client attached.
local function open(path, shiftwidth, expandtab)
  vim.cmd('edit ' .. vim.fn.fnameescape(path))
  local buf = vim.api.nvim_get_current_buf()
  vim.bo[buf].shiftwidth = shiftwidth
  vim.bo[buf].expandtab = expandtab
  vim.bo[buf].tabstop = shiftwidth
  vim.lsp.buf_attach_client(buf, client_id)
  return buf
end

local function lines(buf)
  return vim.api.nvim_buf_get_lines(buf, 0, -1, false)
end

-- Whole-buffer formatting: the example, and a CRLF file with tabs and
-- non-ASCII text, with spaces and with tabs.
local crlf = dir .. '/crlf.sql'
write(crlf, table.concat({
  'create procedure p()', 'begin', "\tif a = 'é😀' then", '  set x = 1;', '\t\telse',
  "set y = '中';", 'end if;', '      end', '',
}, '\r\n'))
for _, case in ipairs({
  { example, 4, true, { '--indent', '4', '--use-spaces' } },
  { example, 2, true, { '--indent', '2', '--use-spaces' } },
  { crlf, 4, true, { '--indent', '4', '--use-spaces' } },
  { crlf, 4, false, { '--indent', '4', '--tab-width', '4', '--use-tabs' } },
}) do
  local path, sw, et, args = unpack(case)
  local copy = dir .. '/' .. vim.fn.fnamemodify(path, ':t') .. '.' .. sw .. tostring(et)
  write(copy, read(path))
  local buf = open(copy, sw, et)
  vim.lsp.buf.formatting_sync(nil, 10000)
  check(same(lines(buf), expected(copy, args)),
        ('formatting %s, shiftwidth %d, expandtab %s'):format(vim.fn.fnamemodify(path, ':t'), sw, et))
end

-- Range formatting: lines 11 to 17 of the example, as sqlindent --lines 11:17.
do
  local copy = dir .. '/range.sql'
  write(copy, read(example))
  local buf = open(copy, 4, true)
  local tick = vim.api.nvim_buf_get_changedtick(buf)
  vim.lsp.buf.range_formatting({}, { 11, 0 }, { 17, 0 })
  vim.wait(10000, function() return vim.api.nvim_buf_get_changedtick(buf) ~= tick end, 10)
  vim.wait(200) -- every edit of the answer applied
  check(same(lines(buf), expected(copy, { '--indent', '4', '--lines', '11:17' })),
        'range formatting lines 11 to 17')
end

vim.lsp.stop_client(client_id)
vim.fn.delete(dir, 'rf')
io.stdout:write(('%d failed\n'):format(failures))
vim.cmd(failures == 0 and 'qall!' or 'cquit 1')
