-- libsqlindent-rules.so, the engine's rules behind their C interface,
-- through LuaJIT's FFI: finding and loading it, and the two questions asked
-- for a line of a buffer: where it goes, and whether a typed character
-- moves it.  The rules themselves are the engine's: nothing here decides
-- where a line goes.

local ffi = require('ffi')

local M = {}

-- Names of our own so that no other plugin's declarations clash with them;
-- only the layouts have to match the engine's header <reindent/rules.h>.
-- (Declared once per session: a second load of this module finds them.)
pcall(ffi.cdef, [[
typedef struct sqlindt1_options {
  int32_t rules, indent, tab_width, use_tabs, through_blank_lines, dialect;
} sqlindt1_options;
typedef struct sqlindt1_state { uint64_t words[128]; } sqlindt1_state;
typedef struct sqlindt1_step {
  int64_t start, old_white, tabs, spaces, width;
  int32_t changed, reserved;
} sqlindt1_step;
typedef struct sqlindt1_text sqlindt1_text;
typedef int32_t (*sqlindt1_get_line)(void *host, int64_t index, const char **text, int64_t *length);
void sqlindent_options_default(sqlindt1_options *options);
int32_t sqlindent_options_check(const sqlindt1_options *options, const char **reason);
sqlindt1_text *sqlindent_text_new(void);
void sqlindent_text_free(sqlindt1_text *text);
void sqlindent_text_changed(sqlindt1_text *text, int64_t first);
int32_t sqlindent_text_step(sqlindt1_text *text, const sqlindt1_options *options,
                            sqlindt1_get_line get_line, void *host, int64_t index,
                            const char *line, int64_t length, sqlindt1_step *step);
int32_t sqlindent_options_for_path(const char *path, sqlindt1_options *options, char *error,
                                   int64_t error_size);
int32_t sqlindent_text_type(sqlindt1_text *text, const sqlindt1_options *options,
                            sqlindt1_get_line get_line, void *host, int64_t index,
                            const char *before, int64_t before_length, const char *line,
                            int64_t length, sqlindt1_step *step);
]])

local FILE_NAMES = { 'libsqlindent-rules.so', 'libsqlindent-rules.so.1' }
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

-- The build folders of the source tree TREE, in the order they are tried:
-- those named in the tree's editors/build-folders (one name a line, "#"
-- starts a comment), in its order, then every other folder under build/ in
-- the order of their names.
local function tree_builds(tree)
  local builds, named = {}, {}
  local list = tree .. '/editors/build-folders'
  if vim.fn.filereadable(list) == 1 then
    for _, line in ipairs(vim.fn.readfile(list)) do
      local name = line:gsub('#.*', ''):match('^%s*(.-)%s*$')
      if name ~= '' and not named[name] then
        named[name] = true
        table.insert(builds, tree .. '/build/' .. name)
      end
    end
  end
  local others = {}
  for _, folder in ipairs(vim.fn.glob(tree .. '/build/*', true, true)) do
    if vim.fn.isdirectory(folder) == 1 and not named[vim.fn.fnamemodify(folder, ':t')] then
      table.insert(others, folder)
    end
  end
  table.sort(others)
  return vim.list_extend(builds, others)
end

-- Where the library is looked for, in order, when g:sqlindt1_library is not
-- set: the lib folders of the prefix the plugin is installed under (so that
-- an installed plugin takes the library installed with it), the standard
-- install locations (cmake --install with the default prefix puts it in
-- /usr/local/lib), then, for a plugin in a source tree, the tree's build
-- folders (tree_builds).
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
    for _, folder in ipairs(tree_builds(vim.fn.fnamemodify(root, ':h:h'))) do
      table.insert(folders, folder .. '/reindent/rules')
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
    return 'libsqlindent-rules.so is installed neither under ' .. prefix .. '/lib nor in '
      .. '/usr/local/lib or /usr/lib; set g:sqlindt1_library to its path'
  end
  return 'libsqlindent-rules.so is neither installed (/usr/local/lib, /usr/lib) nor built in '
    .. 'this source tree (build/*/reindent/rules); set g:sqlindt1_library to its path'
end

-- Loads one file and checks that it is the engine's rules: the functions
-- resolve and the default options pass the engine's own check.  Returns the
-- library or nil and the reason.
local function open(path)
  local ok, lib = pcall(ffi.load, path)
  if not ok then
    return nil, tostring(lib)
  end
  local resolved, answer = pcall(function()
    local _ = lib.sqlindent_text_new
    _ = lib.sqlindent_text_free
    _ = lib.sqlindent_text_changed
    _ = lib.sqlindent_text_step
    _ = lib.sqlindent_text_type
    local options = ffi.new('sqlindt1_options')
    lib.sqlindent_options_default(options)
    return lib.sqlindent_options_check(options, nil)
  end)
  if not resolved then
    -- The reason without the place in this file that raised it.
    return nil, path .. ': ' .. tostring(answer):gsub('^[^:]*:%d+: ', '')
  end
  if answer ~= 0 then
    return nil, path .. ': the default options were refused'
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

-- What the engine knows of each buffer's lines, kept from one request to
-- the next: the states it worked out, forgotten from the first line that
-- changes (Neovim reports every change of an attached buffer).
local texts = {}

local function text_of(buffer)
  local text = texts[buffer]
  if text then
    return text
  end
  local made = lib.sqlindent_text_new()
  if made == nil then
    error('sqlindt1: out of memory')
  end
  text = ffi.gc(made, lib.sqlindent_text_free)
  texts[buffer] = text
  vim.api.nvim_buf_attach(buffer, false, {
    on_lines = function(_, _, _, first)
      local known = texts[buffer]
      if not known then
        return true -- detach
      end
      lib.sqlindent_text_changed(known, first)
    end,
    on_reload = function()
      local known = texts[buffer]
      if known then
        lib.sqlindent_text_changed(known, 0)
      end
    end,
    on_detach = function()
      texts[buffer] = nil
    end,
  })
  return text
end

-- The line the engine asked for last, kept alive until it asks again; and
-- the buffer it reads.
local asked = { buffer = 0, line = nil }

-- The engine's request for a line.  A Lua error must never leave a callback
-- (LuaJIT cannot unwind it through the engine's frames), so a failure
-- answers that the line cannot be given.
local function get_line(_, index, text, length)
  local ok, line = pcall(vim.api.nvim_buf_get_lines, asked.buffer, tonumber(index),
    tonumber(index) + 1, true)
  if not ok or line[1] == nil then
    return 1
  end
  asked.line = line[1]
  text[0] = asked.line
  length[0] = #asked.line
  return 0
end
local get_line_callback = ffi.cast('sqlindt1_get_line', get_line)

local options = ffi.new('sqlindt1_options')
local step = ffi.new('sqlindt1_step')

-- The engine's options for a buffer: the step, the tab width and whether
-- tabs are used are Neovim's for the buffer; the rest are the settings.
local function options_for(settings)
  lib.sqlindent_options_default(options)
  options.rules = settings.rules
  options.indent = settings.indent
  options.tab_width = settings.tab_width
  options.use_tabs = settings.use_tabs and 1 or 0
  options.through_blank_lines = settings.through_blank_lines and 1 or 0
  options.dialect = settings.dialect or 0
  return options
end

-- Where line line_index (0-based) of the buffer, whose text is given, goes:
-- the width of its leading white space, or nil when it stays as it is.
local function width(buffer, line_index, text, settings)
  asked.buffer = buffer
  local result = lib.sqlindent_text_step(text_of(buffer), options_for(settings), get_line_callback,
    nil, line_index, text, #text, step)
  asked.line = nil
  if result ~= 0 then
    error('sqlindt1: the engine answered ' .. tostring(result))
  end
  return tonumber(step.width)
end
-- The engine calls back into Lua: a trace must not be compiled across it.
jit.off(width)
M.width = width

-- A character typed or deleted turned the line from before into text:
-- the width of its leading white space when that moves it at once, or nil.
local function type(buffer, line_index, before, text, settings)
  asked.buffer = buffer
  local result = lib.sqlindent_text_type(text_of(buffer), options_for(settings),
    get_line_callback, nil, line_index, before, #before, text, #text, step)
  asked.line = nil
  if result ~= 0 then
    error('sqlindt1: the engine answered ' .. tostring(result))
  end
  return step.changed == 1 and tonumber(step.width) or nil
end
jit.off(type)
M.type = type

-- The rule sets, by the names the settings use.
M.RULES = { sql = 0, host = 1 }

-- The settings the .editorconfig files of the file at path give, over the
-- ones given (Neovim's own for the buffer): a new table, or nil and why an
-- .editorconfig that applies cannot be used.
function M.file_settings(path, settings)
  local given = options_for(settings)
  local error_text = ffi.new('char[512]')
  local result = lib.sqlindent_options_for_path(path, given, error_text, 512)
  if result ~= 0 then
    return nil, ffi.string(error_text)
  end
  return {
    rules = given.rules,
    indent = given.indent,
    tab_width = given.tab_width,
    use_tabs = given.use_tabs == 1,
    through_blank_lines = given.through_blank_lines == 1,
    dialect = given.dialect,
  }
end

return M
