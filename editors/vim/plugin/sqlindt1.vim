vim9script
# :SqlIndt1 [on|off|toggle|status]: the plugin for the current buffer.  The
# rest loads when a buffer first gets the filetype sql (indent/sql.vim).
if exists('g:loaded_sqlindt1')
  finish
endif
g:loaded_sqlindt1 = 1

command -nargs=? -complete=customlist,sqlindt1#Complete SqlIndt1 sqlindt1#Command(<q-args>)
