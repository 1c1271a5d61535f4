;;; eglot_client.el --- Emacs's eglot on sqlindent-lsp, in batch mode  -*- lexical-binding: t -*-

;; eglot-format-buffer and eglot-format on a region of real files, and a
;; procedure typed line by line with self-insert-command and newline so that
;; eglot's on-type formatting runs; each buffer must then hold the expected
;; text.
;;
;; Run: emacs --batch --no-init-file -l eglot_client.el (Debian's site files
;; put elpa-eglot on the load path)
;; Environment: SQLINDENT_LSP, SQLINDENT, SQLINDENT_EXAMPLE.  Exits 0 when
;; every check passes, else 1.

(require 'cl-lib)
(require 'eglot)
(require 'sql)

(defvar client-server (getenv "SQLINDENT_LSP"))
(defvar client-sqlindent (getenv "SQLINDENT"))
(defvar client-example (getenv "SQLINDENT_EXAMPLE"))
(defvar client-failures 0)
(defvar client-dir (make-temp-file "sqlindent-eglot-" t))

(setq eglot-send-changes-idle-time 0
      eglot-sync-connect t
      eglot-autoshutdown t
      inhibit-message t)

(defun client-check (ok what)
  (princ (format "%s %s\n" (if ok "ok" "FAIL") what) #'external-debugging-output)
  (unless ok (cl-incf client-failures)))

(defun client-sqlindent (file &rest args)
  "What sqlindent prints for FILE with ARGS."
  (with-temp-buffer
    (let ((coding-system-for-read 'utf-8-unix))
      (unless (eq 0 (apply #'call-process client-sqlindent nil t nil
                           (append args (list file))))
        (error "sqlindent failed on %s" file)))
    (buffer-string)))

(defun client-buffer-text ()
  (buffer-substring-no-properties (point-min) (point-max)))

(defun client-open (name text)
  "A buffer visiting a new file NAME holding TEXT, managed by eglot."
  (let ((file (expand-file-name name client-dir)))
    (with-temp-file file (insert text))
    (find-file file)
    (sql-mode)
    (setq-local tab-width 4)
    (setq-local indent-tabs-mode nil)
    ;; The server alone indents: no indentation of sql-mode's own on Enter.
    (electric-indent-local-mode -1)
    (unless (eglot-current-server)
      (eglot '(sql-mode) (cons 'transient client-dir) 'eglot-lsp-server
             (list client-server) "sql"))
    (eglot--managed-mode 1)
    (client-check (eglot-managed-p) (format "eglot manages %s" name))
    file))

(defun client-example-text ()
  (with-temp-buffer
    (insert-file-contents client-example)
    (buffer-string)))

;; Whole buffer.
(let ((file (client-open "whole.sql" (client-example-text))))
  (eglot-format-buffer)
  (client-check (equal (client-buffer-text) (client-sqlindent file "--indent" "4"))
                "eglot-format-buffer gives sqlindent's output"))

;; A region: lines 11 to 17, as sqlindent --lines 11:17.
(let ((file (client-open "region.sql" (client-example-text))))
  (let ((start (progn (goto-char (point-min)) (forward-line 10) (point)))
        (end (progn (forward-line 6) (line-end-position))))
    (eglot-format start end))
  (client-check (equal (client-buffer-text) (client-sqlindent file "--indent" "4" "--lines" "11:17"))
                "eglot-format on a region gives sqlindent --lines"))

;; Typed line by line, flush left: the on-type formatting of Enter and of the
;; closing words makes sqlindent's indentation as it goes.
(let* ((source (concat "create procedure p()\nbegin\ndeclare i int;\nwhile i < 3 loop\n"
                       "if i = 1 then\nset i = 2;\nelse\nset i = 3;\nend if;\ncase i\n"
                       "when 1 then\nset j = 1;\nwhen 2 then\nset j = 2;\nend case;\n"
                       "end loop;\nend\n"))
       (reference (expand-file-name "reference.sql" client-dir)))
  (client-open "typed.sql" "")
  (dolist (c (string-to-list source))
    (let ((last-command-event c)
          (last-input-event c))
      (if (eq c ?\n)
          (progn
            (call-interactively #'newline) ; as the Enter key runs it
            ;; eglot 1.9 inserts the new line's indentation at point and
            ;; leaves point before it; typing goes on after it.
            (skip-chars-forward " \t"))
        (self-insert-command 1))))
  (with-temp-file reference (insert source))
  (client-check (equal (client-buffer-text) (client-sqlindent reference "--indent" "4"))
                "a procedure typed line by line is indented as sqlindent indents it"))

(ignore-errors (eglot-shutdown (eglot-current-server)))
(delete-directory client-dir t)
(princ (format "%d failed\n" client-failures) #'external-debugging-output)
(kill-emacs (if (zerop client-failures) 0 1))
