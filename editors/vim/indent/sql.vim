" sqlindt1 takes over the indentation of SQL buffers.  Vim's own SQL indent
" script must have run first, as that is what the plugin puts back when it
" is switched off: where this file comes first in 'runtimepath' (a package
" does), the first other indent/sql.vim is sourced now, and Vim then finds
" the buffer done when its turn comes.
if v:version < 900 || !has('job') || !has('channel')
  finish
endif
if !exists('b:did_indent')
  let s:self = resolve(expand('<sfile>:p'))
  for s:script in globpath(&runtimepath, 'indent/sql.vim', 0, 1)
    if resolve(fnamemodify(s:script, ':p')) !=# s:self
      execute 'source ' . fnameescape(s:script)
      if exists('b:did_indent')
        break
      endif
    endif
  endfor
  unlet! s:self s:script
endif
call sqlindt1#Filetype()
