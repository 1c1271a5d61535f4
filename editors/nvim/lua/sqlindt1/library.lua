-- libsqlindt1.so through LuaJIT's FFI: finding and loading the library, the
-- host window whose procedure answers the library's two line requests from a
-- buffer, and the two questions asked for a line.

local ffi = require('ffi')

local M = {}

-- Names of our own so that no other plugin's declarations clash with them;
-- only the layouts have to match the library's header.  (Declared once per
-- session: a second load of this module finds them there.)
pcall(ffi.cdef, [[
typedef struct sqlindt1_host_window sqlindt1_host_window;
typedef intptr_t (*sqlindt1_window_proc)(sqlindt1_host_window *window, uint32_t message,
                                         uintptr_t wparam, intptr_t lparam);
struct sqlindt1_host_window { sqlindt1_window_proc proc; };
typedef struct sqlindt1_line_request {
  int32_t line;
  uint32_t reserved;
  char *buffer;
  int32_t buffer_size;
} sqlindt1_line_request;
typedef struct sqlindt1_document {
  sqlindt1_host_window window;
  int32_t buffer;
} sqlindt1_document;
int32_t pell_indent_init(int32_t init_code);
int32_t pell_indent_curr(sqlindt1_host_window *window, int32_t indent_step, int32_t tab_width,
                         int32_t line_index, const char *line_text, int32_t line_length);
int32_t pell_indent_check(sqlindt1_host_window *window, int32_t indent_step, int32_t tab_width,
                          int32_t line_index, const char *line_text, int32_t line_length);
]])

local HOST_MSG_LINE_LENGTH = 1190
local HOST_MSG_GET_LINE = 1195
local FILE_NAMES = { 'libsqlindt1.so', 'libsqlindt1.so.1' }
local MULTIARCH = {
  x64 = 'x86_64-linux-gnu',
  arm64 = 'aarch64-linux-gnu',
  x86 = 'i386-linux-gnu',
  arm = 'arm-linux-gnueabihf',
}

-- The folder holding lua/, plugin/ and indent/ (editors/nvim in the source
-- tree), found from this file's own path.
local function plugin_root()
  local source = debug.getinfo(1, 'S').source
  if source:sub(1, 1) ~= '@' then
    return nil
  end
  local path = vim.fn.fnamemodify(source:sub(2), ':p')
  return vim.fn.fnamemodify(path, ':h:h:h')
end

-- Where the library is looked for, in order, when g:sqlindt1_library is not
-- set: the standard install locations (cmake --install with the default
-- prefix puts it in /usr/local/lib), then the source tree's build folders of
-- the presets default and ci.
function M.search_path()
  local folders = { '/usr/local/lib' }
  local triplet = MULTIARCH[ffi.arch]
  if triplet then
    table.insert(folders, '/usr/local/lib/' .. triplet)
  end
  table.insert(folders, '/usr/local/lib64')
  if triplet then
    table.insert(folders, '/usr/lib/' .. triplet)
  end
  table.insert(folders, '/usr/lib')
  table.insert(folders, '/usr/lib64')
  local root = plugin_root()
  if root then
    local tree = vim.fn.fnamemodify(root, ':h:h')
    table.insert(folders, tree .. '/build/default/indent')
    table.insert(folders, tree .. '/build/ci/indent')
  end
  local paths = {}
  for _, folder in ipairs(folders) do
    for _, name in ipairs(FILE_NAMES) do
      table.insert(paths, folder .. '/' .. name)
    end
  end
  return paths
end

-- Loads one file and checks that it is the library: the three entry points
-- resolve and the initialisation call answers 1 for 2, as it does for the
-- host editor.  Returns the library or nil and the reason.
local function open(path)
  local ok, lib = pcall(ffi.load, path)
  if not ok then
    return nil, tostring(lib)
  end
  local resolved, answer = pcall(function()
    local _ = lib.pell_indent_curr
    _ = lib.pell_indent_check
    return lib.pell_indent_init(2)
  end)
  if not resolved then
    -- The reason without the place in this file that raised it.
    return nil, path .. ': ' .. tostring(answer):gsub('^[^:]*:%d+: ', '')
  end
  if answer ~= 1 then
    return nil, path .. ': the initialisation call did not answer 1'
  end
  return lib
end

local lib -- the loaded library, once found
M.path = nil -- the file it was loaded from
M.error = nil -- why the last attempt failed

-- Loads the library unless it is loaded already.  With g:sqlindt1_library set
-- only that file is tried.  Returns true, or false with M.error set.  After a
-- failure it looks again only when retry is true.
function M.load(retry)
  if lib then
    return true
  end
  if M.error and not retry then
    return false
  end
  local chosen = vim.g.sqlindt1_library
  if chosen ~= nil and chosen ~= '' then
    if type(chosen) ~= 'string' then
      M.error = 'g:sqlindt1_library must be the path of libsqlindt1.so'
      return false
    end
    local path = vim.fn.expand(chosen)
    local found, reason = open(path)
    if not found then
      M.error = 'cannot load g:sqlindt1_library (' .. reason .. ')'
      return false
    end
    lib, M.path, M.error = found, path, nil
    return true
  end
  local refused = {}
  for _, path in ipairs(M.search_path()) do
    if vim.loop.fs_stat(path) then
      local found, reason = open(path)
      if found then
        lib, M.path, M.error = found, path, nil
        return true
      end
      table.insert(refused, reason)
    end
  end
  M.error = 'libsqlindt1.so is neither installed (/usr/local/lib, /usr/lib) nor built in this '
    .. 'source tree (build/default or build/ci); set g:sqlindt1_library to its path'
  if #refused > 0 then
    M.error = M.error .. ' (' .. table.concat(refused, '; ') .. ')'
  end
  return false
end

function M.loaded()
  return lib ~= nil
end

-- One line of a buffer as stored (NUL bytes as NUL), or nil past either end.
local function line_at(buffer, index)
  if index < 0 then
    return nil
  end
  return vim.api.nvim_buf_get_lines(buffer, index, index + 1, false)[1]
end

-- Copies at most buffer_size bytes of a line into the library's buffer; a
-- line shorter than the buffer (it cannot change between the two requests,
-- but the buffer is never left partly unwritten) is followed by zero bytes.
local function copy_line(request, line)
  local size = request.buffer_size
  if request.buffer == nil or size <= 0 then
    return
  end
  local count = math.min(size, #line)
  ffi.copy(request.buffer, line, count)
  if count < size then
    ffi.fill(request.buffer + count, size - count, 0)
  end
end

local function answer(window, message, lparam)
  local buffer = ffi.cast('sqlindt1_document *', window).buffer
  if message == HOST_MSG_LINE_LENGTH then
    local line = line_at(buffer, tonumber(lparam))
    return line and #line or 0
  elseif message == HOST_MSG_GET_LINE then
    local request = ffi.cast('sqlindt1_line_request *', lparam)
    copy_line(request, line_at(buffer, request.line) or '')
  end
  return 0
end

-- The window procedure.  A Lua error must never leave a callback (LuaJIT
-- cannot unwind it through the library's frames), so anything unexpected
-- answers 0, which the library reads as an empty line.
local function window_proc(window, message, _, lparam)
  local ok, result = pcall(answer, window, message, lparam)
  if ok and type(result) == 'number' then
    return result
  end
  return 0
end

-- Both live as long as the module: the callback must never be collected
-- while the library may call it, and the window's address is reused.
local proc = ffi.cast('sqlindt1_window_proc', window_proc)
local document = ffi.new('sqlindt1_document')
document.window.proc = proc
local window = ffi.cast('sqlindt1_host_window *', document)
M._keep = { proc = proc, document = document }

-- The column change the library answers for line line_index (0-based) of
-- the buffer, whose current text is given.
local function change(buffer, line_index, text, indent_step, tab_width)
  document.buffer = buffer
  return lib.pell_indent_curr(window, indent_step, tab_width, line_index, text, #text)
end
-- The library calls back into Lua: a trace must not be compiled across it.
jit.off(change)
M.change = change

-- 1 when the line, as it stands, closes a block and is due to be re-indented.
function M.check(buffer, line_index, text, indent_step, tab_width)
  document.buffer = buffer
  return lib.pell_indent_check(window, indent_step, tab_width, line_index, text, #text)
end

return M
