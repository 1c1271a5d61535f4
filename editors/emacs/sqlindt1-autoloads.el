;;; sqlindt1-autoloads.el --- sqlindt1 in SQL buffers  -*- lexical-binding: t -*-

;; package.el loads this file at start-up when the package is installed
;; under PREFIX/share/emacs/site-lisp/elpa (/usr and /usr/local need no
;; setting).  Anywhere else, load it from init.el:
;;   (load "/path/to/sqlindt1/editors/emacs/sqlindt1-autoloads")

;;; Code:

(add-to-list 'load-path
             (directory-file-name (file-name-directory (or load-file-name buffer-file-name))))

(autoload 'sqlindt1-mode "sqlindt1"
  "Indentation of SQL procedure code from libsqlindt1." t)
(autoload 'sqlindt1-status "sqlindt1"
  "Say whether `sqlindt1-mode' is on here, with which module, or why it is off." t)
(autoload 'sqlindt1-sql-mode-hook "sqlindt1"
  "Turn `sqlindt1-mode' on in a SQL buffer, if `sqlindt1-in-sql-mode'.")

;; After sql-mode's own hook functions (sql-indent-enable), so that the
;; library's indentation is the one that stays.
(add-hook 'sql-mode-hook #'sqlindt1-sql-mode-hook 90)

;;; sqlindt1-autoloads.el ends here
