" :SqlIndt1 [on|off|toggle|status]: the plugin for the current buffer.  The
" rest loads when a buffer first gets the filetype sql (indent/sql.vim).
" The plugin is Vim 9 script; an older Vim keeps its own SQL indentation.
if exists('g:loaded_sqlindt1') || v:version < 900 || !has('job') || !has('channel')
  finish
endif
let g:loaded_sqlindt1 = 1

command -nargs=? -complete=customlist,sqlindt1#Complete SqlIndt1 call sqlindt1#Command(<q-args>)

" Put in by the plugin after each character typed into an attached buffer:
" in Insert mode it re-indents when Vim did not (see sqlindt1#AfterTyped()),
" in any other mode (after a replayed insert) it does nothing.
inoremap <expr> <Plug>(sqlindt1-typed) sqlindt1#AfterTyped()
noremap <Plug>(sqlindt1-typed) <Nop>
