vim9script
# sqlindt1 for Vim 9: SQL procedure indentation decided by the language
# server sqlindent-lsp and applied by Vim.  The server keeps a copy of every
# attached buffer, kept in step with it through listener_add() and
# incremental changes.  'indentexpr' asks it about one line (o, O, Enter and
# the re-indent after a typed character, through on-type formatting); "="
# over a range asks once for the whole range (range formatting).  The plugin
# holds no indentation rule of its own: what moves, and where to, is the
# server's answer.

# The folder holding autoload/, plugin/ and indent/ (editors/vim in the
# source tree).
const ROOT = expand('<sfile>:p:h:h')

const INDENTEXPR = 'sqlindt1#Indentexpr()'
const OPERATORFUNC = 'sqlindt1#Reindent'
const TYPED_KEY = "\<Plug>(sqlindt1-typed)"

# Characters 'indentkeys' gives a meaning of their own, and how to name them
# there as plain keys.  A comma needs no name: an entry made of a comma alone
# (",,," in the option) is the comma key.
const KEY_NAMES = {' ': '<Space>', '!': '<!>', '*': '<*>', '0': '<0>', ':': '<:>',
  '<': '<<>', 'O': '<O>', 'e': '<e>', 'o': '<o>'}

const DEFAULT_TIMEOUT = 5000

# The server, one for the session: job, channel, path (what was started),
# triggers (the characters it re-indents on), indentkeys (built from them),
# config (the settings it was last given, as a string).
var server: dict<any> = {}
# Why the server is not running, or ''.
var server_error = ''
# The server's standard error, its last lines, for the messages.
var stderr_lines: list<string> = []
var told = false
# Whether a refused answer to typing was told (once for the session).
var refusal_told = false

# Per attached buffer (keyed by number): Vim's own 'indentexpr' and
# 'indentkeys' (put back when the plugin is switched off), whether the plugin
# is on, and the document the server holds for it: uri, version, lines (the
# buffer's line count the server's copy stands for), listener, resync (a
# change the server could not apply: the buffer goes whole next time).
var buffers: dict<dict<any>> = {}

# The character InsertCharPre announced last, until Vim's request after it.
var typed: dict<any> = {}

def Timeout(): number
  return get(g:, 'sqlindt1_timeout', DEFAULT_TIMEOUT)
enddef

# A switch: b:name, else g:name, else the default; 0 and v:false are off,
# anything else on.
def Switch(buf: number, name: string, default: bool): bool
  var variables = getbufvar(buf, '')
  var value: any
  if has_key(variables, name)
    value = variables[name]
  elseif has_key(g:, name)
    value = g:[name]
  else
    return default
  endif
  return !((type(value) == v:t_bool && !value) || (type(value) == v:t_number && value == 0))
enddef

def Wanted(buf: number): bool
  return Switch(buf, 'sqlindt1_enabled', true)
enddef

def Warn(text: string)
  echohl WarningMsg
  echomsg text
  echohl None
enddef

def Error(text: string)
  v:errmsg = text
  echohl ErrorMsg
  echomsg text
  echohl None
enddef

# ---------------------------------------------------------------------------
# Finding and starting the server

# PREFIX when the plugin is installed as a Vim package under
# PREFIX/share/vim/vimfiles/pack/<name>/start/<name> (or opt/), else ''.
def InstallPrefix(): string
  var found = matchlist(ROOT, '^\(.*\)/share/vim/vimfiles/pack/[^/]\+/[^/]\+/[^/]\+$')
  return empty(found) ? '' : found[1]
enddef

# The source tree when the plugin is the tree's editors/vim, else ''.
def SourceTree(): string
  return ROOT =~ '/editors/vim$' ? fnamemodify(ROOT, ':h:h') : ''
enddef

# The build folders of a source tree, in the order they are tried: those
# named in the tree's editors/build-folders (one name a line, "#" starts a
# comment), in its order, then every other folder under build/ in the order
# of their names.
export def TreeBuilds(tree: string): list<string>
  var list = tree .. '/editors/build-folders'
  var named: list<string> = []
  for line in filereadable(list) ? readfile(list) : []
    var name = trim(substitute(line, '#.*', '', ''))
    if name != '' && index(named, tree .. '/build/' .. name) < 0
      add(named, tree .. '/build/' .. name)
    endif
  endfor
  var others = filter(sort(glob(tree .. '/build/*', true, true)),
    (_, folder) => isdirectory(folder) && index(named, folder) < 0)
  return named + others
enddef

# The commands tried, in order, when g:sqlindt1_server is not set: the
# server installed under the same prefix as the plugin, the one on $PATH,
# then for a plugin in a source tree the tree's builds (TreeBuilds()); of
# these, the executable files.
export def ServerCommands(): list<list<string>>
  if exists('g:sqlindt1_server')
    var given = g:sqlindt1_server
    if type(given) == v:t_list
      return empty(given) ? [] : [[expand(given[0])] + given[1 :]]
    endif
    return [[expand(given)]]
  endif
  var paths: list<string> = []
  var prefix = InstallPrefix()
  if prefix != ''
    add(paths, prefix .. '/bin/sqlindent-lsp')
  endif
  var on_path = exepath('sqlindent-lsp')
  if on_path != ''
    add(paths, on_path)
  endif
  var tree = SourceTree()
  if tree != ''
    for folder in TreeBuilds(tree)
      add(paths, folder .. '/lsp/sqlindent-lsp')
    endfor
  endif
  var commands: list<list<string>> = []
  for path in paths
    if executable(path) && index(commands, [path]) < 0
      add(commands, [path])
    endif
  endfor
  return commands
enddef

def NotFound(): string
  var places: list<string> = []
  var prefix = InstallPrefix()
  if prefix != ''
    add(places, prefix .. '/bin')
  endif
  add(places, '$PATH')
  var tree = SourceTree()
  if tree != ''
    add(places, 'this source tree''s build/*/lsp')
  endif
  return 'sqlindent-lsp is found neither in ' .. join(places, ' nor in ')
    .. '; set g:sqlindt1_server to its path'
enddef

def StderrLine(channel: channel, line: string)
  add(stderr_lines, line)
  if len(stderr_lines) > 20
    remove(stderr_lines, 0)
  endif
enddef

# What the server wrote to its standard error, its last line, for a message.
def StderrTail(): string
  for line in reverse(copy(stderr_lines))
    if line =~ '\S'
      return ' (it said: ' .. line .. ')'
    endif
  endfor
  return ''
enddef

# Messages the server sends of its own accord.  A change it could not apply
# puts the buffers out of step: each is sent whole before its next request.
def Incoming(channel: channel, message: dict<any>)
  if has_key(message, 'id') && has_key(message, 'method')
    ch_sendexpr(channel, {id: message.id, error: {code: -32601, message: 'not supported'}})
    return
  endif
  if get(message, 'method', '') == 'window/logMessage'
    var params = get(message, 'params', {})
    if get(params, 'type', 4) == 1
      for state in values(buffers)
        state.resync = true
      endfor
    endif
  endif
enddef

def Exited(job: job, status: number)
  if empty(server) || server.job != job
    return
  endif
  server = {}
  server_error = 'sqlindent-lsp stopped with status ' .. status .. StderrTail()
  var switched = false
  for [key, state] in items(buffers)
    if state.active
      SwitchOff(str2nr(key), state)
      switched = true
    endif
  endfor
  if switched
    Warn('sqlindt1: ' .. server_error .. "; Vim's indentation is back (:SqlIndt1 on starts it again)")
  endif
enddef

# The 'indentkeys' that make Vim ask 'indentexpr' after each character the
# server re-indents on: CTRL-F re-indents the line, o, O and Enter indent
# the new one, then every trigger that is a printable ASCII character.
def IndentKeys(triggers: dict<bool>): string
  var keys = ['!^F', 'o', 'O']
  for char in sort(keys(triggers))
    if char =~ '^[ -~]$'
      add(keys, get(KEY_NAMES, char, char))
    endif
  endfor
  return join(keys, ',')
enddef

# Starts one command and asks it to initialize; returns '' or what went
# wrong.
def TryStart(command: list<string>): string
  if !executable(command[0])
    return command[0] .. ' is not an executable file'
  endif
  stderr_lines = []
  var job = job_start(command, {
    in_mode: 'lsp', out_mode: 'lsp', err_mode: 'nl', err_cb: StderrLine,
    callback: Incoming, exit_cb: Exited, noblock: true, stoponexit: 'term'})
  if job_status(job) != 'run'
    return command[0] .. ' did not start'
  endif
  var reply: any = {}
  try
    reply = ch_evalexpr(job, {method: 'initialize', params: {
      processId: getpid(), clientInfo: {name: 'Vim', version: string(v:version)},
      rootUri: null, capabilities: {general: {positionEncodings: ['utf-8']}}}},
      {timeout: Timeout()})
  catch /^Vim\%((\a\+)\)\=:E906:/
    # A program that exited at once has no open channel left to ask.
    reply = {}
  endtry
  var why = ''
  if type(reply) != v:t_dict || empty(reply)
    why = NoAnswer(job)
  elseif has_key(reply, 'error')
    why = 'initialize failed: ' .. get(reply.error, 'message', string(reply.error))
  else
    var capabilities = get(get(reply, 'result', {}), 'capabilities', {})
    var on_type = get(capabilities, 'documentOnTypeFormattingProvider', {})
    if type(on_type) != v:t_dict || !get(capabilities, 'documentRangeFormattingProvider', false)
      why = 'it does not offer range and on-type formatting'
    elseif get(capabilities, 'positionEncoding', 'utf-16') != 'utf-8'
      why = 'it does not count positions in UTF-8'
    else
      var triggers: dict<bool> = {}
      for char in [get(on_type, 'firstTriggerCharacter', '')] + get(on_type, 'moreTriggerCharacter', [])
        triggers[char] = true
      endfor
      ch_sendexpr(job, {method: 'initialized', params: {}})
      server = {job: job, channel: job_getchannel(job), path: join(command),
        triggers: triggers, indentkeys: IndentKeys(triggers), config: '', silent: false}
      return ''
    endif
  endif
  server = {}
  if job_status(job) == 'run'
    job_stop(job, 'kill')
  endif
  return command[0] .. ': ' .. why .. StderrTail()
enddef

# Why initialize got no answer.  A server that cannot start (the loader
# not finding its library, say) has exited by then, its channel closed: it
# is told with its status and its last words, which may not have reached
# StderrLine() yet.
def NoAnswer(job: job): string
  var channel = job_getchannel(job)
  # Vim may see the end of a process that exited at once only some time
  # after it has seen its channel close, or the other way round (a loaded
  # machine): it is given a second.
  var waited = 0
  while job_status(job) == 'run' && waited < 1000
    sleep 10m
    waited += 10
  endwhile
  if job_status(job) != 'dead'
    return 'no answer to initialize within ' .. Timeout() .. ' ms'
  endif
  # Its last words, as far as the channel still holds them (it may be
  # closed already).
  try
    for _ in range(20)
      var line = ch_readraw(channel, {part: 'err', timeout: 0})
      if line == ''
        break
      endif
      StderrLine(channel, line)
    endfor
  catch /^Vim\%((\a\+)\)\=:E906:/
  endtry
  return 'it exited with status ' .. job_info(job).exitval .. ' before answering initialize'
enddef

# Whether the server runs, starting it if need be.  A server that did not
# start is tried again only when retry is true (:SqlIndt1 on).
def StartServer(retry: bool): bool
  if !empty(server)
    return true
  endif
  if server_error != '' && !retry
    return false
  endif
  var commands = ServerCommands()
  if empty(commands)
    server_error = NotFound()
    return false
  endif
  var reasons: list<string> = []
  for command in commands
    var why = TryStart(command)
    if why == ''
      server_error = ''
      return true
    endif
    add(reasons, why)
  endfor
  server_error = join(reasons, '; ')
  return false
enddef

# Before Vim exits the server is asked to stop.
export def Shutdown()
  if empty(server)
    return
  endif
  var job = server.job
  server = {}
  try
    ch_evalexpr(job, {method: 'shutdown'}, {timeout: 500})
    ch_sendexpr(job, {method: 'exit'})
  catch /^Vim\%((\a\+)\)\=:E906:/
    # It has gone already.
  endtry
enddef

# ---------------------------------------------------------------------------
# Keeping the server's copy in step

# A JSON string holding the lines, each ended by a newline, built by hand so
# that a NUL byte (which Vim holds as a newline within a line) goes out as
# one.  Bytes that are not UTF-8 go out as U+FFFD, as JSON has no other way.
def Text(lines: list<string>): string
  var encoded = mapnew(lines, (_, line) => EncodeLine(line))
  return '"' .. join(encoded, '\n') .. (empty(lines) ? '' : '\n') .. '"'
enddef

def EncodeLine(line: string): string
  var json = json_encode(line)
  json = strpart(json, 1, len(json) - 2)
  if stridx(line, "\n") >= 0
    json = substitute(json, '\\\@<!\%(\\\\\)*\zs\\n', '\\u0000', 'g')
  endif
  return json
enddef

# The position the server counts for byte column col of line text: the
# bytes before it as the server got them (UTF-8, with U+FFFD for others).
def Character(text: string, col: number): number
  var before = strpart(text, 0, col)
  if before !~ '[^\x01-\x7f]'
    return col
  endif
  return len(json_decode(json_encode(before)))
enddef

def Send(body: string)
  ch_sendraw(server.channel, 'Content-Length: ' .. len(body) .. "\r\n\r\n" .. body)
enddef

def LineCount(buf: number): number
  return buf == bufnr() ? line('$') : getbufinfo(buf)[0].linecount
enddef

def Uri(buf: number): string
  var name = bufname(buf)
  if name == '' || getbufvar(buf, '&buftype') != ''
    return 'untitled:sqlindt1-' .. buf
  endif
  var path = fnamemodify(name, ':p')
  var encoded = substitute(path, '[^A-Za-z0-9/._~-]', (m) => PercentEncode(m[0]), 'g')
  return 'file://' .. encoded
enddef

def PercentEncode(char: string): string
  var bytes = ''
  for i in range(len(char))
    bytes ..= printf('%%%02X', char2nr(strpart(char, i, 1)))
  endfor
  return bytes
enddef

def OpenDocument(buf: number, state: dict<any>)
  state.uri = Uri(buf)
  state.version = 1
  var lines = getbufline(buf, 1, '$')
  state.lines = len(lines)
  state.resync = false
  Send('{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":'
    .. json_encode(state.uri) .. ',"languageId":"sql","version":1,"text":' .. Text(lines) .. '}}}')
  state.listener = listener_add(Changed, buf)
enddef

def CloseDocument(buf: number, state: dict<any>)
  if get(state, 'listener', 0) != 0
    listener_remove(state.listener)
    state.listener = 0
  endif
  if get(state, 'uri', '') != '' && !empty(server)
    ch_sendexpr(server.channel, {method: 'textDocument/didClose',
      params: {textDocument: {uri: state.uri}}})
  endif
  state.uri = ''
enddef

def SendChanges(state: dict<any>, changes: list<string>)
  state.version += 1
  Send('{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":'
    .. json_encode(state.uri) .. ',"version":' .. state.version .. '},"contentChanges":['
    .. join(changes, ',') .. ']}}')
enddef

def SendWhole(buf: number, state: dict<any>)
  var lines = getbufline(buf, 1, '$')
  state.lines = len(lines)
  state.resync = false
  SendChanges(state, ['{"text":' .. Text(lines) .. '}'])
enddef

# The listener: each change replaces whole lines, from its first line up to
# the line below it, by the lines there now.  Vim reports the changes in the
# order they were made, each in the line numbers of its time, and reports
# them before a later change would make those numbers wrong.  A change that
# does not fit the lines the server holds (Vim counts an empty buffer as no
# lines, the server as one empty line) sends the buffer whole instead.
def Changed(buf: number, start: number, end: number, added: number, changes: list<dict<any>>)
  var state = get(buffers, string(buf), {})
  if empty(state) || get(state, 'uri', '') == '' || empty(server)
    return
  endif
  var count = state.lines
  var parts: list<string> = []
  for change in changes
    var last = change.end + change.added
    if change.lnum < 1 || change.end - 1 > count || last < change.lnum
      parts = []
      break
    endif
    add(parts, printf('{"range":{"start":{"line":%d,"character":0},"end":{"line":%d,"character":0}},"text":%s}',
      change.lnum - 1, change.end - 1, Text(getbufline(buf, change.lnum, last - 1))))
    count += change.added
  endfor
  if empty(parts) || count != LineCount(buf)
    SendWhole(buf, state)
  else
    state.lines = count
    SendChanges(state, parts)
  endif
enddef

# The settings the server takes as its own, which win over the file's
# .editorconfig: Vim's 'tabstop' (how the buffer's tabs are shown), and
# b:/g:sqlindt1_rules ('sql' or 'host') and b:/g:sqlindt1_through_blank_lines
# where set.  The step and tabs ('shiftwidth', 'expandtab') go with each
# request as its options, below the file's .editorconfig, as the server
# takes an editor's options.
def Settings(buf: number): dict<any>
  var settings: dict<any> = {tabWidth: &l:tabstop}
  var rules = getbufvar(buf, 'sqlindt1_rules', get(g:, 'sqlindt1_rules', ''))
  if type(rules) == v:t_string && rules != ''
    settings.rules = rules
  endif
  if getbufvar(buf, 'sqlindt1_through_blank_lines', get(g:, 'sqlindt1_through_blank_lines', -1))
      isnot -1
    settings.throughBlankLines = Switch(buf, 'sqlindt1_through_blank_lines', false)
  endif
  return settings
enddef

# Brings the server's copy of the current buffer and its settings up to
# date, and returns the request's parameters for it.
def Prepare(buf: number, state: dict<any>): dict<any>
  listener_flush(buf)
  if state.resync
    SendWhole(buf, state)
  endif
  var settings = Settings(buf)
  var key = string(settings)
  if key != server.config
    ch_sendexpr(server.channel, {method: 'workspace/didChangeConfiguration',
      params: {settings: {sqlindent: settings}}})
    server.config = key
  endif
  return {textDocument: {uri: state.uri}, options: {tabSize: shiftwidth(),
    insertSpaces: &l:expandtab ? true : false}}
enddef

# What Request() throws while the server is not answering.
const SILENT = 'sqlindt1: sqlindent-lsp is not answering'

# A request, answered within g:sqlindt1_timeout.  A server that let one
# time out (a stopped process, say) is not asked again until it answers:
# each key would wait the whole time-out otherwise.  That is said once; a
# probe, which the server answers as any request for a method it does not
# know, tells when it is back.
def Request(method: string, params: dict<any>): list<any>
  if server.silent
    throw SILENT
  endif
  var reply = ch_evalexpr(server.channel, {method: method, params: params}, {timeout: Timeout()})
  if type(reply) != v:t_dict || empty(reply)
    if !empty(server) && job_status(server.job) == 'run'
      server.silent = true
      var probed = server
      ch_sendexpr(server.channel, {method: '$/sqlindt1/probe', params: {}},
        {callback: (_, _) => Answering(probed)})
      Warn('sqlindt1: sqlindent-lsp did not answer ' .. method .. ' within ' .. Timeout()
        .. ' ms; lines keep their indent until it answers again')
    endif
    throw SILENT
  endif
  if has_key(reply, 'error')
    if get(reply.error, 'message', '') =~ 'out of step'
      for state in values(buffers)
        state.resync = true
      endfor
    endif
    throw 'sqlindt1: ' .. method .. ': ' .. get(reply.error, 'message', string(reply.error))
  endif
  var result = get(reply, 'result', [])
  return type(result) == v:t_list ? result : []
enddef

# The probe's answer: the server is asked again.
def Answering(probed: dict<any>)
  if server is probed && server.silent
    server.silent = false
    echomsg 'sqlindt1: sqlindent-lsp answers again'
  endif
enddef

# Width of leading white space the way the library measures it: a space is
# one column, a tab 'tabstop' columns wherever it stands.
def Width(white: string): number
  var tabs = count(white, "\t")
  return len(white) - tabs + tabs * &l:tabstop
enddef

# What is wrong with an answer, or '' when every edit in it replaces only
# leading white space of the line it names, by white space.  A server that
# counts lines or columns otherwise than Vim (a lone CR inside a line ends a
# line for the protocol, not for Vim) would change other text: such an answer
# is refused whole.
def Misplaced(edits: list<any>): string
  var last = line('$')
  for edit in edits
    var range = type(edit) == v:t_dict ? get(edit, 'range', 0) : 0
    var start = type(range) == v:t_dict ? get(range, 'start', 0) : 0
    var end = type(range) == v:t_dict ? get(range, 'end', 0) : 0
    var text = type(edit) == v:t_dict ? get(edit, 'newText', 0) : 0
    if type(start) != v:t_dict || type(end) != v:t_dict || type(text) != v:t_string
      return 'it holds something that is not an edit: ' .. string(edit)
    endif
    var from = [get(start, 'line', -1), get(start, 'character', -1)]
    var to = [get(end, 'line', -1), get(end, 'character', -1)]
    if !empty(filter(from + to, (_, n) => type(n) != v:t_number))
        || from[0] < 0 || from[0] >= last || to[0] != from[0] || from[1] != 0
        || to[1] < 0 || to[1] > len(matchstr(getline(from[0] + 1), '^[ \t]*'))
        || text =~ '[^ \t]'
      return printf('it would change line %d beyond its leading white space (%s)',
        from[0] + 1, json_encode(edit))
    endif
  endfor
  return ''
enddef

def Refused(why: string): string
  return 'sqlindt1: the server''s answer is refused, nothing changed: ' .. why
enddef

# The width the server's answer gives line lnum, or -1 (the line keeps its
# indent) when it leaves the line alone.
def AnsweredWidth(edits: list<any>, lnum: number): number
  var why = Misplaced(edits)
  if why != ''
    if !refusal_told
      refusal_told = true
      Error(Refused(why))
    endif
    return -1
  endif
  for edit in edits
    if edit.range.start.line == lnum - 1
      var white = matchstr(getline(lnum), '^[ \t]*')
      return Width(edit.newText .. strpart(white, edit.range.end.character))
    endif
  endfor
  return -1
enddef

# ---------------------------------------------------------------------------
# Indenting

# Whether this request is the one right after a typed character: still in
# Insert or Replace mode, the same buffer and line, and the character has
# gone in just before the cursor.  Returns the character or ''; either way
# the mark is used up.
def TakeTyped(buf: number, lnum: number): string
  var mark = typed
  typed = {}
  if empty(mark) || mark.buf != buf || mark.row != lnum || b:changedtick <= mark.tick
      || mode() !~ '^[iR]'
    return ''
  endif
  var col = col('.') - 1
  if col < len(mark.char) || strpart(getline(lnum), col - len(mark.char), len(mark.char)) != mark.char
    return ''
  endif
  return mark.char
enddef

# Vim's own answer, while the switch back to it is still to come.
def OwnIndent(state: dict<any>): number
  if state.indentexpr == ''
    return -1
  endif
  try
    return EvalOwn(state.indentexpr)
  catch
    return -1
  endtry
enddef

# Vim's own indent options are evaluated and put back from legacy script,
# as Vim's own indent script set them: an expression option set from Vim9
# script is evaluated as Vim9 script, where a legacy 'indentexpr' such as
# GetSQLIndent() answers nothing.
function EvalOwn(expression)
  return eval(a:expression)
endfunction

function SetOwn(buf, indentexpr, indentkeys)
  call setbufvar(a:buf, '&indentexpr', a:indentexpr)
  call setbufvar(a:buf, '&indentkeys', a:indentkeys)
endfunction

# 'indentexpr' of an attached buffer (v:lnum is the line).  After a typed
# character the server is told which one and where: it answers with an edit
# when the line is to move.  Otherwise (o, O, Enter, CTRL-F, or "=" when
# mappings are bypassed) the line is indented as a new line is.
export def Indentexpr(): number
  var buf = bufnr()
  var lnum = v:lnum
  var state = get(buffers, string(buf), {})
  var char = TakeTyped(buf, lnum)
  if empty(state) || !state.active || empty(server)
    return empty(state) || char != '' ? -1 : OwnIndent(state)
  endif
  if !Wanted(buf)
    timer_start(0, (_) => Apply(buf))
    return char != '' ? -1 : OwnIndent(state)
  endif
  try
    var params = Prepare(buf, state)
    if char != ''
      params.ch = char
      params.position = {line: lnum - 1, character: Character(getline(lnum), col('.') - 1)}
    else
      params.ch = "\n"
      params.position = {line: lnum - 1, character: 0}
    endif
    return AnsweredWidth(Request('textDocument/onTypeFormatting', params), lnum)
  catch
    if v:exception !=# SILENT
      Error(v:exception)
    endif
    return -1
  endtry
enddef

# InsertCharPre comes before the character is in the line; Vim asks
# 'indentexpr' right after putting it there when it is in 'indentkeys',
# also for characters it replays itself (a count, ".").  'indentkeys' names
# no character beyond ASCII, and Vim asks no more about a line once a space
# or tab went into its indent: for every character, <Plug>(sqlindt1-typed)
# goes in right after it (ahead of any typeahead), and asks through CTRL-F
# (in 'indentkeys' as "!^F") when Vim did not ask itself.  Any character
# can make a line close a block or stop closing one ("END" + "Ü", or a
# no-break space), so the server is told of each.  A mark nobody used up is
# dropped when Vim is next idle.
def CharTyped(buf: number)
  var state = get(buffers, string(buf), {})
  if empty(state) || !state.active
    return
  endif
  if !Wanted(buf)
    timer_start(0, (_) => Apply(buf))
    return
  endif
  if empty(server) || server.silent || v:char == '' || &paste
    return
  endif
  var mark = {buf: buf, row: line('.'), tick: b:changedtick, char: v:char}
  typed = mark
  feedkeys(TYPED_KEY, 'i')
  timer_start(0, (_) => DropMark(mark))
enddef

# <Plug>(sqlindt1-typed) in Insert and Replace mode: CTRL-F, unless the mark
# of the character before it is used up (Vim asked) or Vim is completing.
export def AfterTyped(): string
  var mark = typed
  if empty(mark) || mark.buf != bufnr() || mark.row != line('.') || pumvisible()
    return ''
  endif
  return "\<C-F>"
enddef

def DropMark(mark: dict<any>)
  if typed is mark
    typed = {}
  endif
enddef

# "=" in Normal and Visual mode: the operator below, unless Vim's own "="
# is what should run ('equalprg' set, or the plugin off).
export def Operator(): string
  var state = get(buffers, string(bufnr()), {})
  if empty(state) || !state.active || empty(server) || &equalprg != '' || !Wanted(bufnr())
    return '='
  endif
  &operatorfunc = OPERATORFUNC
  return 'g@'
enddef

# "=" typed again after it ("==", "3=="): the operator on whole lines.
export def Doubled(): string
  return v:operator ==# 'g@' && &operatorfunc ==# OPERATORFUNC ? '_' : '='
enddef

# The operator: re-indents the lines from '[ to '] with one request, and
# leaves the cursor on the first non-blank of the first line, as Vim's "="
# does.
export def Reindent(type: string)
  var buf = bufnr()
  var first = line("'[")
  var last = line("']")
  var state = get(buffers, string(buf), {})
  if empty(state) || !state.active || empty(server)
    return
  endif
  try
    var params = Prepare(buf, state)
    params.range = {start: {line: first - 1, character: 0}, end: {line: last, character: 0}}
    var edits = Request('textDocument/rangeFormatting', params)
    var why = Misplaced(edits)
    if why != ''
      throw Refused(why)
    endif
    for edit in edits
      var range = edit.range
      var lnum = range.start.line + 1
      var text = getline(lnum)
      var rebuilt = edit.newText .. strpart(text, range.end.character)
      if rebuilt !=# text
        setline(lnum, rebuilt)
      endif
    endfor
  catch
    Error(v:exception)
    return
  endtry
  cursor(first, 1)
  normal! ^
  var count = last - first + 1
  if count > &report
    echomsg printf(count == 1 ? '%d line indented ' : '%d lines indented ', count)
  endif
enddef

# ---------------------------------------------------------------------------
# Switching

def Map()
  nnoremap <buffer> <expr> = sqlindt1#Operator()
  xnoremap <buffer> <expr> = sqlindt1#Operator()
  onoremap <buffer> <expr> = sqlindt1#Doubled()
enddef

def Unmap()
  silent! nunmap <buffer> =
  silent! xunmap <buffer> =
  silent! ounmap <buffer> =
enddef

def SwitchOn(buf: number, state: dict<any>)
  OpenDocument(buf, state)
  setbufvar(buf, '&indentexpr', INDENTEXPR)
  setbufvar(buf, '&indentkeys', server.indentkeys)
  Map()
  state.active = true
enddef

# A buffer that is not the current one keeps its mappings, which then give
# Vim's own "=".
def SwitchOff(buf: number, state: dict<any>)
  CloseDocument(buf, state)
  SetOwn(buf, state.indentexpr, state.indentkeys)
  if buf == bufnr()
    Unmap()
  endif
  state.active = false
enddef

# Brings an attached buffer in line with b:sqlindt1_enabled (else
# g:sqlindt1_enabled, else on).  Returns false when the plugin should be on
# but the server does not run; one that did not start is tried again only
# when retry is true (:SqlIndt1 on).  Switching on needs the buffer to be the
# current one; another is switched when it is entered.
export def Apply(buf: number, retry: bool = false): bool
  var state = get(buffers, string(buf), {})
  if empty(state)
    return true
  endif
  if !Wanted(buf)
    if state.active
      SwitchOff(buf, state)
    endif
    return true
  endif
  if state.active && !empty(server)
    return true
  endif
  if !StartServer(retry)
    return false
  endif
  if buf == bufnr()
    SwitchOn(buf, state)
  endif
  return true
enddef

def Forget(buf: number)
  var state = get(buffers, string(buf), {})
  if empty(state)
    return
  endif
  CloseDocument(buf, state)
  remove(buffers, string(buf))
  execute 'silent! autocmd! sqlindt1 * <buffer=' .. buf .. '>'
enddef

# A renamed buffer is a new document for the server.
def Renamed(buf: number)
  var state = get(buffers, string(buf), {})
  if !empty(state) && state.active
    CloseDocument(buf, state)
    OpenDocument(buf, state)
  endif
enddef

# Takes over a buffer's indentation, keeping what Vim set so that it can be
# put back.  Called by indent/sql.vim after Vim's own SQL indent script, and
# by :SqlIndt1 on.  Returns false when the plugin should be on but the
# server does not run.
export def Attach(buf: number): bool
  var own = {indentexpr: getbufvar(buf, '&indentexpr'), indentkeys: getbufvar(buf, '&indentkeys')}
  var state = get(buffers, string(buf), {})
  if !empty(state)
    if own.indentexpr == INDENTEXPR
      own = {indentexpr: state.indentexpr, indentkeys: state.indentkeys}
    endif
    Forget(buf)
  endif
  buffers[string(buf)] = {indentexpr: own.indentexpr, indentkeys: own.indentkeys,
    active: false, uri: '', listener: 0, resync: false}
  augroup sqlindt1
    execute 'autocmd InsertCharPre <buffer=' .. buf .. '> CharTyped(' .. buf .. ')'
    execute 'autocmd BufEnter,InsertEnter <buffer=' .. buf .. '> Apply(' .. buf .. ')'
    execute 'autocmd BufUnload <buffer=' .. buf .. '> Forget(' .. buf .. ')'
    execute 'autocmd BufFilePost <buffer=' .. buf .. '> Renamed(' .. buf .. ')'
  augroup END
  # b:sqlindt1_enabled set with :let takes effect once the command is done
  # (or the callback that ran it).
  augroup sqlindt1_safe
    autocmd!
    autocmd SafeState,SafeStateAgain * Sync()
    autocmd VimLeavePre * Shutdown()
  augroup END
  # A new filetype lets go of the buffer.
  var undo = getbufvar(buf, 'undo_indent', '')
  var ours = 'call sqlindt1#Detach()'
  if undo == ''
    setbufvar(buf, 'undo_indent', ours)
  elseif stridx(undo, ours) < 0
    setbufvar(buf, 'undo_indent', undo .. ' | ' .. ours)
  endif
  return Apply(buf)
enddef

def Sync()
  var state = get(buffers, string(bufnr()), {})
  if !empty(state) && state.active != Wanted(bufnr())
    Apply(bufnr())
  endif
enddef

# indent/sql.vim: the current buffer got the filetype sql.  A server that
# does not start is said once per session; the buffer keeps Vim's
# indentation.
export def Filetype()
  if !Attach(bufnr()) && !told
    told = true
    Warn("sqlindt1: sqlindent-lsp did not start, Vim's indentation stays (:SqlIndt1 status tells why)")
  endif
enddef

# Lets go of the current buffer when its filetype changes.  The undo of the
# indent script has reset the options; should ours still be set, they go
# too.
export def Detach()
  var buf = bufnr()
  if !has_key(buffers, string(buf))
    return
  endif
  Forget(buf)
  Unmap()
  if &l:indentexpr == INDENTEXPR
    setlocal indentexpr< indentkeys<
  endif
enddef

def Status(buf: number): string
  var state = get(buffers, string(buf), {})
  if !empty(state) && state.active && !empty(server)
    return 'sqlindt1: on in this buffer, server ' .. server.path
  endif
  var text = 'sqlindt1: off in this buffer'
  if Wanted(buf) && server_error != ''
    text ..= ': ' .. server_error
  endif
  # Without filetype indentation no indent script runs for a SQL buffer, so
  # the plugin never hears of it: say what turns it on.
  if !exists('g:did_indent_on')
    text ..= '; filetype indentation is off: put "filetype plugin indent on" in your vimrc'
  endif
  return text .. "; indentexpr is Vim's own (" .. &l:indentexpr .. ')'
enddef

# :SqlIndt1 [on|off|toggle|status] for the current buffer.
export def Command(argument: string)
  var buf = bufnr()
  if argument == '' || argument == 'status'
    echo Status(buf)
    return
  endif
  var on: bool
  var state = get(buffers, string(buf), {})
  if argument == 'on'
    on = true
  elseif argument == 'off'
    on = false
  elseif argument == 'toggle'
    on = !(!empty(state) && state.active)
  else
    Error('sqlindt1: :SqlIndt1 takes on, off, toggle or status')
    return
  endif
  if on && empty(state)
    Attach(buf)
  endif
  setbufvar(buf, 'sqlindt1_enabled', on)
  if !Apply(buf, true)
    Error('sqlindt1: ' .. server_error)
  endif
enddef

export def Complete(lead: string, line: string, position: number): list<string>
  return filter(['on', 'off', 'toggle', 'status'], (_, word) => stridx(word, lead) == 0)
enddef
