;;; eglot_client.el --- Emacs's eglot on sqlindent-lsp, in batch mode  -*- lexical-binding: t -*-

;; The eglot configuration of docs/emacs.md (the elisp block marked
;; ";; sqlindent-lsp in Emacs, through eglot"), evaluated before eglot is loaded, as in a
;; fresh init.el; then eglot-format-buffer and eglot-format on a region of
;; real files, and procedures typed with real key events (execute-kbd-macro
;; of the characters and of RET, TAB and C-M-\), so that eglot's on-type
;; formatting and the configuration's indent-line-function run as they do
;; for a user; each buffer must then hold the expected text.  First under
;; the host rules (the shared typing fixtures are theirs), which the
;; workspace configuration asks for as a user adds it to the page's; then
;; under the server's default rules (sql), with the page's configuration as
;; it stands, also in projects whose .editorconfig sets other indentation.
;;
;; Run: tests/support/temp-home.sh emacs --batch --no-init-file -l
;; eglot_client.el (Debian's site files put elpa-eglot on the load path).
;; Environment: SQLINDENT_LSP, SQLINDENT, SQLINDENT_EXAMPLE, SQLINDT1_EMACS_DOC,
;; SQLINDT1_FIXTURES (tests/fixtures), SQLINDT1_SQL_FIXTURES
;; (tests/fixtures/sql).  Exits 0 when every check passes, else 1.

(require 'cl-lib)
(require 'sql)

(defvar client-server (getenv "SQLINDENT_LSP"))
(defvar client-sqlindent (getenv "SQLINDENT"))
(defvar client-example (getenv "SQLINDENT_EXAMPLE"))
(defvar client-doc (getenv "SQLINDT1_EMACS_DOC"))
(defvar client-fixtures (getenv "SQLINDT1_FIXTURES"))
(defvar client-sql-fixtures (getenv "SQLINDT1_SQL_FIXTURES"))
(defvar client-failures 0)
(defvar client-lines 0)
(defvar client-dir (make-temp-file "sqlindent-eglot-" t))

(defun client-doc-configuration ()
  "The page's eglot configuration: its elisp block with the marker."
  (with-temp-buffer
    (insert-file-contents client-doc)
    (let ((found nil))
      (while (and (not found) (re-search-forward "^\\( *\\)```elisp\n" nil t))
        (let* ((indent (length (match-string 1)))
               (start (point))
               (end (progn (re-search-forward "^ *```$") (match-beginning 0)))
               (block (buffer-substring-no-properties start end)))
          (when (string-match-p ";; sqlindent-lsp in Emacs, through eglot" block)
            (setq found (replace-regexp-in-string (format "^ \\{%d\\}" indent) "" block)))))
      (or found (error "no eglot configuration in %s" client-doc)))))

;; As in init.el: eglot is not loaded yet; sqlindent-lsp is on PATH.
(setenv "PATH" (concat (file-name-directory client-server) path-separator (getenv "PATH")))
(setq exec-path (cons (file-name-directory client-server) exec-path))
(with-temp-buffer
  (insert (client-doc-configuration))
  (eval-buffer))
(require 'eglot)

(defvar client-doc-settings (default-value 'eglot-workspace-configuration)
  "The page's workspace configuration.")

(defun client-configure (&rest settings)
  "The page's workspace configuration with SETTINGS (keys and values) added
to its sqlindent section, as a user adds them; a server that manages the
current buffer is told of it."
  (let* ((ours (copy-sequence (plist-get client-doc-settings :sqlindent))))
    (cl-loop for (key value) on settings by #'cddr
             do (setq ours (plist-put ours key value)))
    (setq-default eglot-workspace-configuration
                  (plist-put (copy-sequence client-doc-settings) :sqlindent ours)))
  (when (eglot-managed-p)
    (eglot-signal-didChangeConfiguration (eglot-current-server))))

(client-configure :rules "host")

(setq eglot-sync-connect t
      eglot-autoshutdown t
      inhibit-message t)

(defun client-check (ok what)
  (princ (format "%s %s\n" (if ok "ok" "FAIL") what) #'external-debugging-output)
  (unless ok (cl-incf client-failures)))

(defun client-sqlindent-rules (rules file &rest args)
  "What sqlindent prints for FILE under RULES (\"sql\" or \"host\") with ARGS."
  (with-temp-buffer
    (let ((coding-system-for-read 'utf-8-unix))
      (unless (eq 0 (apply #'call-process client-sqlindent nil t nil
                           "--rules" rules (append args (list file))))
        (error "sqlindent failed on %s" file)))
    (buffer-string)))

(defun client-sqlindent (file &rest args)
  "What sqlindent prints for FILE with ARGS under the host rules."
  (apply #'client-sqlindent-rules "host" file args))

(defun client-buffer-text ()
  (buffer-substring-no-properties (point-min) (point-max)))

(defun client-open (name text)
  "A buffer visiting a new file NAME holding TEXT, shown, managed by eglot.
The file's sql-mode-hook is the configuration's; eglot-ensure connects
after the first command."
  (let ((file (expand-file-name name client-dir)))
    (with-temp-file file (insert text))
    (switch-to-buffer (find-file-noselect file))
    (execute-kbd-macro (kbd "C-a"))
    (client-check (eglot-managed-p) (format "eglot manages %s" name))
    file))

(defun client-keys (text)
  "One key a character of TEXT: the character itself, RET for a newline."
  (mapcar (lambda (char) (if (eq char ?\n) (kbd "RET") (string char))) text))

(defun client-flush-left (text)
  (replace-regexp-in-string "^[ \t]+" "" text))

(defun client-fixture (name)
  (with-temp-buffer
    (insert-file-contents (expand-file-name name client-fixtures))
    (buffer-string)))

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

;; The Neovim tests' procedure typed key by key, each line flush left with
;; RET after it: the buffer they expect, which is also sqlindent's output
;; of the text flush left.  No key is pressed but the characters and RET:
;; eglot's on-type formatting on RET and on the characters, and the
;; configuration's indent-line-function (through electric-indent-mode),
;; make it.
(let* ((expected (client-fixture "procedure.sql"))
       (typed (string-trim-right (client-flush-left expected) "\n")))
  (client-open "typed.sql" "")
  (dolist (key (client-keys typed))
    (execute-kbd-macro key))
  (client-check (equal (concat (client-buffer-text) "\n") expected)
                (format "procedure.sql typed key by key:\n%s" (client-buffer-text))))

;; A procedure with empty lines typed the same way: a line typed after an
;; empty line is judged from that empty line, as sqlindent judges it, not
;; from the blanks RET took off it.
(let* ((fixture (expand-file-name "blank_lines.sql" client-fixtures))
       (typed (string-trim-right (client-flush-left (client-fixture "blank_lines.sql")) "\n"))
       (flat (expand-file-name "blank-lines-flat.sql" client-dir)))
  (with-temp-file flat (insert typed "\n"))
  (client-open "typed-blank-lines.sql" "")
  (dolist (key (client-keys typed))
    (execute-kbd-macro key))
  (client-check (equal (concat (client-buffer-text) "\n") (client-sqlindent flat "--indent" "4"))
                (format "%s typed key by key:\n%s" fixture (client-buffer-text))))

;; Single lines typed into a block: out at "END" or "ELSE" and back at the
;; next letter, as the server's on-type answer has it.
(let ((lines (split-string (client-fixture "closing_words.txt") "\n" t)))
  (dolist (row (cl-remove-if (lambda (line) (string-match-p "\\`\\(#\\|> \\)" line)) lines))
    (let* ((fields (split-string row "\t"))
           (text (nth 0 fields))
           (first (string-to-number (nth 1 fields)))
           (last (string-to-number (nth 2 fields)))
           (buffer (mapconcat (lambda (line) (substring line 2))
                              (cl-remove-if-not (lambda (line) (string-prefix-p "> " line)) lines)
                              "\n"))
           (states nil))
      (client-open (format "closing-%d.sql" (cl-incf client-lines)) buffer)
      (goto-char (point-max))
      (dolist (key (cons (kbd "RET") (client-keys text)))
        (execute-kbd-macro key)
        (push (buffer-substring-no-properties (line-beginning-position) (line-end-position)) states))
      (setq states (nreverse states))
      (let ((wanted (cl-loop for p from 0 to (length text)
                             collect (concat (make-string (if (<= first p last) (string-to-number (nth 3 fields)) 8) ?\s)
                                             (substring text 0 p)))))
        (client-check (equal states wanted)
                      (format "%S typed into a block: %S" text states)))
      (kill-buffer))))

;; TAB and C-M-\ on a badly indented file: the configuration's
;; indent-line-function asks the server for each line.
(let ((file (client-open "tab.sql" (client-example-text))))
  (execute-kbd-macro (kbd "C-x h C-M-\\"))
  (client-check (equal (client-buffer-text) (client-sqlindent file "--indent" "4"))
                "C-x h C-M-\\ gives sqlindent's output"))

;; The server's default rules (sql): the page's configuration as it
;; stands, with the step, tab width and tabs of each procedure of
;; sql_fixtures.txt (the sql rules' own, indented as their communities do),
;; whose text flush left is typed key by key with RET after each line, or
;; formatted with eglot-format-buffer: either way sqlindent's output of the
;; same text.  Then sql_off.sql: eglot-format-buffer leaves the lines between
;; "-- sqlindent: off" and "-- sqlindent: on" as they are.
(dolist (row (cl-remove-if (lambda (line) (string-prefix-p "#" line))
                           (split-string (client-fixture "sql_fixtures.txt") "\n" t)))
  (cl-destructuring-bind (name step tab tabs use) (split-string row "\t")
    (let* ((arguments (list "--indent" step "--tab-width" tab
                            (if (equal tabs "1") "--use-tabs" "--use-spaces")))
           (text (with-temp-buffer
                   (insert-file-contents (expand-file-name name client-sql-fixtures))
                   (client-flush-left (buffer-string))))
           (base (replace-regexp-in-string "/" "-" name))
           (flat (expand-file-name (concat "flat-" base) client-dir))
           (expected nil))
      (client-configure :indent (string-to-number step) :tabWidth (string-to-number tab)
                        :useTabs (if (equal tabs "1") t :json-false))
      (with-temp-file flat (insert text))
      (setq expected (apply #'client-sqlindent-rules "sql" flat arguments))
      (client-check (not (equal expected text)) (format "%s: sqlindent leaves it flush left" name))
      (when (equal use "typed")
        (client-open (concat "typed-" base) "")
        (setq-local tab-width (string-to-number tab))
        (setq-local indent-tabs-mode (equal tabs "1"))
        (dolist (key (client-keys (string-trim-right text "\n")))
          (execute-kbd-macro key))
        (client-check (equal (concat (client-buffer-text) "\n") expected)
                      (format "%s typed key by key under the default rules:\n%s" name (client-buffer-text))))
      (client-open (concat "whole-" base) text)
      (setq-local tab-width (string-to-number tab))
      (eglot-format-buffer)
      (client-check (equal (client-buffer-text) expected)
                    (format "%s flush left, eglot-format-buffer under the default rules:\n%s"
                            name (client-buffer-text))))))
(client-configure)
(let* ((original (client-fixture "sql_off.sql"))
       (file (client-open "sql-off.sql" original))
       (off nil))
  (eglot-format-buffer)
  (client-check (equal (client-buffer-text) (client-sqlindent-rules "sql" file "--indent" "4"))
                "sql_off.sql: eglot-format-buffer gives sqlindent's output")
  (client-check (not (equal (client-buffer-text) original)) "sql_off.sql: eglot-format-buffer changes nothing")
  (cl-loop for line in (split-string original "\n")
           for actual in (split-string (client-buffer-text) "\n")
           do (when (string-match-p "sqlindent: on" line) (setq off nil))
           do (when off (client-check (equal actual line) (format "sql_off.sql: %S kept" line)))
           do (when (string-match-p "sqlindent: off" line) (setq off t))))

;; The page's configuration as it stands in projects of their own: the
;; project's .editorconfig decides the indentation of a procedure typed key
;; by key, so that the saved file passes sqlindent --check there (a step
;; forced in the workspace configuration would fail it).
(cl-loop
 for editorconfig in '("indent_size = 2\n"
                       "indent_style = tab\nindent_size = 4\ntab_width = 4\n"
                       "indent_style = space\nindent_size = 3\n")
 for n from 1
 do (let* ((project (expand-file-name (format "project-%d" n) client-dir))
           (text (with-temp-buffer
                   (insert-file-contents (expand-file-name "mysql/loops.sql" client-sql-fixtures))
                   (client-flush-left (buffer-string))))
           (what (format "typed under .editorconfig %S" editorconfig)))
      (make-directory project)
      (with-temp-file (expand-file-name ".editorconfig" project)
        (insert "root = true\n\n[*.sql]\n" editorconfig))
      (let ((file (client-open (format "project-%d/typed.sql" n) "")))
        (dolist (key (client-keys (string-trim-right text "\n")))
          (execute-kbd-macro key))
        (insert "\n")
        (save-buffer)
        (client-check (not (equal (client-buffer-text) text)) (concat what ": left flush left"))
        (client-check (eq 0 (call-process client-sqlindent nil nil nil "--check" file))
                      (format "%s: sqlindent --check fails on\n%s" what (client-buffer-text)))
        (kill-buffer))))

(ignore-errors (eglot-shutdown (eglot-current-server)))
(delete-directory client-dir t)
(princ (format "%d failed\n" client-failures) #'external-debugging-output)
(kill-emacs (if (zerop client-failures) 0 1))
