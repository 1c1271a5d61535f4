" Glue for the Lua side of sqlindt1 where Neovim wants a Vim function.

" Dictionary watcher on b:sqlindt1_enabled: switches that buffer at once.
function! sqlindt1#changed(dict, key, change) abort
  for info in getbufinfo()
    if info.variables is a:dict
      call luaeval("require('sqlindt1').apply(_A)", info.bufnr)
      return
    endif
  endfor
endfunction

" Part of b:undo_indent: a new filetype lets go of the buffer.
function! sqlindt1#detach() abort
  call luaeval("require('sqlindt1').detach(_A)", bufnr(''))
endfunction
