vim9script
# sqlindt1 takes over the indentation of SQL buffers.  Vim's own SQL indent
# script must have run first, as that is what the plugin puts back when it
# is switched off: where this file comes first in 'runtimepath' (a package
# does), the first other indent/sql.vim is sourced now, and Vim then finds
# the buffer done when its turn comes.
if !exists('b:did_indent')
  var self = resolve(expand('<sfile>:p'))
  for script in globpath(&runtimepath, 'indent/sql.vim', false, true)
    if resolve(fnamemodify(script, ':p')) != self
      execute 'source ' .. fnameescape(script)
      if exists('b:did_indent')
        break
      endif
    endif
  endfor
endif
sqlindt1#Filetype()
