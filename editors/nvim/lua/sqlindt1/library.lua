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

-- PREFIX when the plugin is installed as a Neovim package under
-- PREFIX/share/nvim/site/pack/<name>/start/<name> (or opt/), else nil.
local function install_prefix(root)
  return root and root:match('^(.*)/share/nvim/site/pack/[^/]+/[^/]+/[^/]+$')
end

-- Where the library is looked for, in order, when g:sqlindt1_library is not
-- set: the lib folders of the prefix the plugin is installed under (so that
-- an installed plugin takes the library installed with it), the standard
-- install locations (cmake --install with the default prefix puts it in
-- /usr/local/lib), then, for a plugin in a source tree, the tree's build
-- folders: those of the presets default, ci and tools, then any other
-- folder under build/ in the order of their names.
function M.search_path()
  local triplet = MULTIARCH[ffi.arch]
  local folders = {}
  local function lib_folders(prefix)
    table.insert(folders, prefix .. '/lib')
    if triplet then
      table.insert(folders, prefix .. '/lib/' .. triplet)
    end
    table.insert(folders, prefix .. '/lib64')
  end
  local root = plugin_root()
  local prefix = install_prefix(root)
  if prefix then
    lib_folders(prefix)
  end
  lib_folders('/usr/local')
  if triplet then
    table.insert(folders, '/usr/lib/' .. triplet)
  end
  table.insert(folders, '/usr/lib')
  table.insert(folders, '/usr/lib64')
  if root and not prefix then
    local tree = vim.fn.fnamemodify(root, ':h:h')
    local builds = {}
    for _, folder in ipairs(vim.fn.glob(tree .. '/build/*', true, true)) do
      local name = vim.fn.fnamemodify(folder, ':t')
      if vim.fn.isdirectory(folder) == 1 and name ~= 'default' and name ~= 'ci' and name ~= 'tools' then
        table.insert(builds, folder)
      end
    end
    table.sort(builds)
    for _, preset in ipairs({ 'tools', 'ci', 'default' }) do
      table.insert(builds, 1, tree .. '/build/' .. preset)
    end
    for _, folder in ipairs(builds) do
      table.insert(folders, folder .. '/indent')
    end
  end
  local paths, seen = {}, {}
  for _, folder in ipairs(folders) do
    if not seen[folder] then
      seen[folder] = true
      for _, name in ipairs(FILE_NAMES) do
        table.insert(paths, folder .. '/' .. name)
      end
    end
  end
  return paths
end

-- Why no library was found, after the places search_path looks in.
local function not_found()
  local prefix = install_prefix(plugin_root())
  if prefix then
    return 'libsqlindt1.so is installed neither under ' .. prefix .. '/lib nor in /usr/local/lib '
      .. 'or /usr/lib; set g:sqlindt1_library to its path'
  end
  return 'libsqlindt1.so is neither installed (/usr/local/lib, /usr/lib) nor built in this '
    .. 'source tree (build/default or build/ci); set g:sqlindt1_library to its path'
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
  M.error = not_found()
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

-- What the window procedure answers for: the buffer, and the line it gives
-- when the library asks for the line above the one being indented (asked),
-- which need not be that line (answer; -1 for none, an empty line).
local request = { buffer = 0, asked = -1, answer = -1 }

local function line_for(index)
  if index == request.asked then
    index = request.answer
  end
  return line_at(request.buffer, index)
end

local function answer(message, lparam)
  if message == HOST_MSG_LINE_LENGTH then
    local line = line_for(tonumber(lparam))
    return line and #line or 0
  elseif message == HOST_MSG_GET_LINE then
    local line_request = ffi.cast('sqlindt1_line_request *', lparam)
    copy_line(line_request, line_for(line_request.line) or '')
  end
  return 0
end

-- The window procedure.  A Lua error must never leave a callback (LuaJIT
-- cannot unwind it through the library's frames), so anything unexpected
-- answers 0, which the library reads as an empty line.
local function window_proc(_, message, _, lparam)
  local ok, result = pcall(answer, message, lparam)
  if ok and type(result) == 'number' then
    return result
  end
  return 0
end

-- The host window the library gets.  A callback made by ffi.cast stays valid
-- until it is freed, whatever becomes of the cdata ffi.cast returned; the
-- window itself is memory owned by its cdata, which the functions below hold
-- as an upvalue, so it lives as long as this module.
local window = ffi.new('sqlindt1_host_window')
window.proc = ffi.cast('sqlindt1_window_proc', window_proc)

-- The column change the library answers for line line_index (0-based) of
-- the buffer, whose current text is given.  The library asks for the line
-- above; above, when given, is the index of the line to answer with instead
-- (-1: none, an empty line).
local function change(buffer, line_index, text, indent_step, tab_width, above)
  request.buffer, request.asked = buffer, line_index - 1
  request.answer = above or line_index - 1
  return lib.pell_indent_curr(window, indent_step, tab_width, line_index, text, #text)
end
-- The library calls back into Lua: a trace must not be compiled across it.
jit.off(change)
M.change = change

-- 1 when the line, as it stands, closes a block and is due to be re-indented.
function M.check(buffer, line_index, text, indent_step, tab_width)
  request.buffer = buffer
  return lib.pell_indent_check(window, indent_step, tab_width, line_index, text, #text)
end

return M
