;;; run.el --- tests of the Emacs package in editors/emacs  -*- lexical-binding: t -*-

;; A batch Emacs (emacs --batch -Q, started by tests/support/temp-home.sh with a temporary home)
;; loads the package from the tree and is driven by real key events:
;; execute-kbd-macro of typed characters, RET, TAB, C-j, C-x h C-M-\ and
;; M-x commands, one key at a time or all at once.  The buffers are then
;; compared with what the Neovim tests expect of the same keys (the
;; fixtures in tests/fixtures) and with sqlindent's output.
;;
;; Environment: SQLINDT1_EMACS_GROUP (the group of cases to run),
;; SQLINDT1_EMACS_PACKAGE (editors/emacs), SQLINDT1_EMACS_MODULE (the built
;; module), SQLINDT1_EMACS_NOT_LIBRARY (a module built over a library whose
;; initialisation call answers 0), SQLINDT1_LIBRARY (the built
;; libsqlindt1.so), SQLINDT1_RULES_LIBRARY (the built libsqlindent-rules.so),
;; SQLINDENT, SQLINDT1_FIXTURES (tests/fixtures), SQLINDT1_SQL_FIXTURES
;; (tests/fixtures/sql).  Exits 0 when every check
;; passes, else 1.

(require 'cl-lib)
(require 'sql)

(defvar test-package (getenv "SQLINDT1_EMACS_PACKAGE"))
(defvar test-module (getenv "SQLINDT1_EMACS_MODULE"))
(defvar test-not-library (getenv "SQLINDT1_EMACS_NOT_LIBRARY"))
(defvar test-library (getenv "SQLINDT1_LIBRARY"))
(defvar test-rules-library (getenv "SQLINDT1_RULES_LIBRARY"))
(defvar test-sqlindent (getenv "SQLINDENT"))
(defvar test-fixtures (getenv "SQLINDT1_FIXTURES"))
(defvar test-sql-fixtures (getenv "SQLINDT1_SQL_FIXTURES"))
(defvar test-group (getenv "SQLINDT1_EMACS_GROUP"))
;; The children of the Loading group work in their parent's folder.
(defvar test-own-dir (not (getenv "SQLINDT1_EMACS_DIR")))
(defvar test-dir (or (getenv "SQLINDT1_EMACS_DIR") (make-temp-file "sqlindt1-emacs-" t)))
(defvar test-file load-file-name)
(defvar test-failures 0)
;; The package's options, bound with let before the package is loaded.
(defvar sqlindt1-in-sql-mode)
(defvar sqlindt1-through-blank-lines)
(defvar sqlindt1-module-file)

(setq inhibit-message nil
      make-backup-files nil
      auto-save-default nil
      create-lockfiles nil)

(defun test-fail (format-string &rest args)
  (cl-incf test-failures)
  (princ (concat "FAIL " (apply #'format format-string args) "\n") #'external-debugging-output))

(defun test-check (ok what)
  (unless ok (test-fail "%s" what))
  ok)

(defun test-same (actual expected what)
  (or (equal actual expected)
      (progn (test-fail "%s\n  expected: %S\n  actual:   %S" what expected actual) nil)))

;;;; Files, fixtures, sqlindent

(defun test-read-bytes (file)
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (insert-file-contents-literally file)
    (buffer-string)))

(defun test-write-bytes (file bytes)
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (insert bytes)
    (let ((coding-system-for-write 'no-conversion))
      (write-region nil nil file nil 'quiet))))

(defun test-lines-of (text)
  "TEXT as a list of lines, without the empty piece after a final newline."
  (let ((lines (split-string text "\n")))
    (if (equal (car (last lines)) "") (butlast lines) lines)))

(defun test-fixture-file (name)
  (expand-file-name name test-fixtures))

(defun test-fixture (name)
  (test-lines-of (decode-coding-string (test-read-bytes (test-fixture-file name)) 'utf-8)))

(defun test-table-fixture (name)
  "The rows of tab-separated fields of fixture NAME and its buffer lines (after \"> \")."
  (let (rows buffer)
    (dolist (line (test-fixture name))
      (cond ((string-prefix-p "> " line) (push (substring line 2) buffer))
            ((string-prefix-p "#" line))
            (t (push (split-string line "\t") rows))))
    (list (nreverse rows) (nreverse buffer))))

(defun test-sqlindent-rules (rules file &rest args)
  "sqlindent's output on FILE under RULES (\"sql\" or \"host\") with ARGS, as bytes."
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (let ((coding-system-for-read 'no-conversion))
      (unless (eql 0 (apply #'call-process test-sqlindent nil '(t nil) nil
                            "--rules" rules (append args (list file))))
        (error "sqlindent failed on %s" file)))
    (buffer-string)))

(defun test-sqlindent (file &rest args)
  "sqlindent's output on FILE with ARGS under the host rules (those of `test-settings')."
  (apply #'test-sqlindent-rules "host" file args))

(defun test-strip (line)
  (replace-regexp-in-string "\\`[ \t]+" "" line))

(defvar test-copies 0)
(defun test-copy (name)
  "A fresh copy of fixture NAME under a name of its own."
  (let ((file (expand-file-name (format "%d-%s" (cl-incf test-copies) name) test-dir)))
    (copy-file (test-fixture-file name) file t)
    file))

;;;; Buffers and keys

(defun test-settings (offset tab tabs &optional default-rules)
  "A function that sets a buffer's step OFFSET, `tab-width' TAB and `indent-tabs-mode' TABS.
The buffer gets the host rules, by which the shared fixtures are typed,
unless DEFAULT-RULES: then `sqlindt1-rules' keeps its default."
  (lambda ()
    (setq-local sqlindt1-indent-offset offset)
    (setq-local tab-width tab)
    (setq-local indent-tabs-mode tabs)
    (unless default-rules
      (setq-local sqlindt1-rules 'host))))

(defvar test-4-8 (test-settings 4 8 nil))

(defun test-sql-buffer (lines &optional settings)
  "A new SQL buffer holding LINES, shown in the selected window, point at its start."
  (let ((buffer (generate-new-buffer "test.sql")))
    (switch-to-buffer buffer)
    (sql-mode)
    (funcall (or settings test-4-8))
    (when lines
      (insert (mapconcat #'identity lines "\n")))
    (goto-char (point-min))
    buffer))

(defun test-visit (file &optional settings)
  (find-file file)
  (funcall (or settings test-4-8))
  (goto-char (point-min)))

(defun test-goto (line column)
  (goto-char (point-min))
  (forward-line (1- line))
  (forward-char column))

(defun test-buffer-lines ()
  (test-lines-of (buffer-substring-no-properties (point-min) (point-max))))

(defun test-state ()
  "The current line and point's column in it (characters)."
  (list (buffer-substring-no-properties (line-beginning-position) (line-end-position))
        (- (point) (line-beginning-position))))

(defun test-key-list (text)
  "One key a character of TEXT: the character itself, RET for a newline."
  (mapcar (lambda (char) (if (eq char ?\n) (kbd "RET") (string char))) text))

(defun test-type (keys &optional after)
  "Type KEYS one at a time, calling AFTER after each."
  (dolist (key keys)
    (execute-kbd-macro key)
    (when after (funcall after))))

(defun test-type-at-once (keys)
  "Type KEYS as one keyboard macro."
  (execute-kbd-macro (apply #'vconcat (mapcar (lambda (key) (vconcat key)) keys))))

(defun test-procedure-keys (lines)
  "The keys that type LINES flush left, with RET between them, and the typed texts."
  (let ((typed (mapcar #'test-strip lines)))
    (list (test-key-list (mapconcat #'identity typed "\n")) typed)))

(defun test-messages ()
  (with-current-buffer (messages-buffer) (buffer-string)))

(defun test-no-errors (what)
  (let ((messages (test-messages)))
    (test-check (not (string-match-p "[Ee]rror\\|sqlindt1: .*stays" messages))
                (format "%s: messages: %s" what messages))))

;;;; Groups

(defvar test-groups nil)
(defmacro test-group (name &rest body)
  (declare (indent 1))
  `(push (cons ,(symbol-name name) (lambda () ,@body)) test-groups))

(defun test-moves ()
  "Line -> list of (FIRST LAST WIDTH) from fixtures/procedure.moves."
  (let (moves)
    (dolist (row (car (test-table-fixture "procedure.moves")))
      (let ((line (string-to-number (nth 0 row))))
        (setf (alist-get line moves)
              (append (alist-get line moves)
                      (list (mapcar #'string-to-number (cdr row)))))))
    moves))

(defun test-width-at (moves p final)
  (or (cl-loop for (first last width) in moves
               when (<= first p last) return width)
      final))

(defun test-width (line tab)
  "LINE's leading width as the library measures it."
  (string-match "\\`[ \t]*" line)
  (let* ((run (match-string 0 line))
         (tabs (cl-count ?\t run)))
    (+ (- (length run) tabs) (* tabs tab))))

;; The procedure in fixtures/procedure.sql typed line by line, each line
;; flush left with RET after it (electric-indent-mode, on by default,
;; indents the new line): the buffer the Neovim tests expect of the same
;; keys, and after every key the line and point where procedure.moves says.
;; Then single lines typed into a block (closing_words.txt).
(test-group Typing
  (let* ((expected (test-fixture "procedure.sql"))
         (keys-and-typed (test-procedure-keys expected))
         (keys (car keys-and-typed))
         (typed (cadr keys-and-typed))
         (trace nil))
    (test-sql-buffer nil)
    (push (test-state) trace)
    (test-type keys (lambda () (push (test-state) trace)))
    (setq trace (nreverse trace))
    (test-same (test-buffer-lines) expected "typed key by key: buffer")
    (let ((moves (test-moves)) (wanted nil) (k 0))
      (dolist (text typed)
        (cl-incf k)
        (let ((final (test-width (nth (1- k) expected) 8)))
          (dotimes (p (1+ (length text)))
            (let ((at (test-width-at (alist-get k moves) p final)))
              (push (list (concat (make-string at ?\s) (substring text 0 p)) (+ at p)) wanted)))))
      (setq wanted (nreverse wanted))
      (cl-loop for i from 0 below (max (length wanted) (length trace))
               unless (equal (nth i trace) (nth i wanted))
               do (test-fail "typed key by key: after key %d (%S): expected %S, got %S"
                             i (and (> i 0) (nth (1- i) keys)) (nth i wanted) (nth i trace))
               and return nil))
    (test-sql-buffer nil)
    (test-type-at-once keys)
    (test-same (test-buffer-lines) expected "typed all at once: buffer"))

  (let* ((table (test-table-fixture "closing_words.txt"))
         (buffer (cadr table)))
    (dolist (row (car table))
      (let* ((text (nth 0 row))
             (first (string-to-number (nth 1 row)))
             (last (string-to-number (nth 2 row)))
             (out (string-to-number (nth 3 row)))
             (keys (cons (kbd "RET") (test-key-list text)))
             (states nil))
        (test-sql-buffer buffer)
        (goto-char (point-max))
        (test-type keys (lambda () (push (test-state) states)))
        (setq states (nreverse states))
        (cl-loop for p from 0 to (length text)
                 for at = (if (<= first p last) out 8)
                 unless (test-same (nth p states)
                                   (list (concat (make-string at ?\s) (substring text 0 p)) (+ at p))
                                   (format "%S typed into a block, after %d characters" text p))
                 return nil)
        ;; All at once, then TAB on the line: the same place.
        (test-sql-buffer buffer)
        (goto-char (point-max))
        (test-type-at-once keys)
        (let ((typed-line (car (test-state))))
          (execute-kbd-macro (kbd "TAB"))
          (let ((final (concat (make-string (if (<= first (length text) last) out 8) ?\s) text)))
            (test-same (list typed-line (car (test-state))) (list final final)
                       (format "%S typed all at once, then TAB" text)))))))
  (test-no-errors "typing"))

;; Keys on a few lines: the current line and point's column afterwards.
;; Step 4, tab width 8, spaces unless the case says otherwise.
(defvar test-key-cases
  `(("TAB after an opening line: one step in"
     :lines ("begin" "x") :at (2 0) :keys "TAB" :line "    x" :col 4)
    ("TAB with point in the text: point stays with the text"
     :lines ("begin" "  select 1;") :at (2 5) :keys "TAB" :line "    select 1;" :col 7)
    ("TAB on a line in its place: no change, point to the indentation"
     :lines ("begin" "    x") :at (2 1) :keys "TAB" :line "    x" :col 4)
    ("TAB on the first line: a closing line goes to 0"
     :lines ("   end") :at (1 0) :keys "TAB" :line "end" :col 0)
    ("TAB on the first line: any other line stays"
     :lines ("   select 1;") :at (1 0) :keys "TAB" :line "   select 1;" :col 3)
    ("RET splitting \"begin end\": \"end\" closes what \"begin\" opened"
     :lines ("begin end") :at (1 5) :keys "RET" :line "end" :col 0)
    ("RET splitting after \"then\": one step in"
     :lines ("if a then x;") :at (1 9) :keys "RET" :line "    x;" :col 4)
    ("RET leaves the line it ends where it stands"
     :lines ("begin" "    x;" "    end") :at (3 7) :keys "RET" :line "    " :col 4
     :above "    end")
    ("RET without electric-indent-mode: no indentation"
     :lines ("begin") :at (1 5) :keys "RET" :line "" :col 0
     :setup (lambda () (electric-indent-local-mode -1)))
    ("C-j without electric-indent-mode: indented"
     :lines ("begin") :at (1 5) :keys "C-j" :line "    " :col 4
     :setup (lambda () (electric-indent-local-mode -1)))
    ("C-j with electric-indent-mode (the default): indented"
     :lines ("begin") :at (1 5) :keys "C-j x" :line "    x" :col 5)
    ("C-j splitting \"begin end\" with electric-indent-mode"
     :lines ("begin end") :at (1 5) :keys "C-j" :line "end" :col 0 :above "begin")
    ("last letter of \"end if\" at the end of the line"
     :lines ("begin" "        end i") :at (2 13) :keys "f" :line "end if" :col 6)
    ("a letter typed in the middle completes \"when 2 then\"; point stays after it"
     :lines ("    case x" "    when 1 then" "        call a();" "        when  then")
     :at (4 13) :keys "2" :line "    when 2 then" :col 10)
    ("double-byte text before point"
     :lines ("    if x then" "        set s = 1;" "        when '日本' the")
     :at (3 21) :keys "n" :line "    when '日本' then" :col 18)
    ("overwrite-mode"
     :lines ("begin" "    x;" "        end xx") :at (3 12) :keys "<insert> i f <insert>"
     :line "end if" :col 6)
    ("tabs with indent-tabs-mode"
     :lines ("\tif a then" "\t\tx;" "\t\tend i") :at (3 7) :keys "f" :line "\tend if" :col 7
     :settings ,(test-settings 4 4 t))
    ("\"else \" (a space after \"else\") stays where \"else\" put it"
     :lines ("if a then" "    x;" "    els") :at (3 7) :keys "e SPC" :line "else " :col 5)
    ("a character that closes nothing leaves the line"
     :lines ("begin" "            x") :at (2 13) :keys ";" :line "            x;" :col 14)
    ("\")\" at the start of a line leaves it"
     :lines ("begin" "          foo") :at (2 10) :keys ")" :line "          )foo" :col 11)
    ("a count: C-u 2 d makes \"endd\", never \"end\": it stays"
     :lines ("if a then" "    x;" "    en") :at (3 6) :keys "C-u 2 d" :line "    endd" :col 8)))

(defun test-run-key-cases (cases what &optional expected extra)
  "Run the key CASES; EXPECTED gives a case's (LINE COL) (default :line and :col).
EXTRA is a function run after a case's settings."
  (dolist (case cases)
    (let ((plist (cdr case)))
      (test-sql-buffer (plist-get plist :lines) (plist-get plist :settings))
      (when extra (funcall extra))
      (when (plist-get plist :setup) (funcall (plist-get plist :setup)))
      (apply #'test-goto (plist-get plist :at))
      (execute-kbd-macro (kbd (plist-get plist :keys)))
      (test-same (test-state)
                 (if expected (funcall expected plist)
                   (list (plist-get plist :line) (plist-get plist :col)))
                 (format "%s: %s" what (car case)))
      (when (plist-get plist :above)
        (test-same (save-excursion (forward-line -1) (car (test-state)))
                   (plist-get plist :above) (format "%s: %s: the line above" what (car case)))))))

(test-group Keys
  (test-run-key-cases test-key-cases "keys")
  ;; C-M-\ on a region and the undo of a typed re-indent.
  (test-sql-buffer '("begin" "x" "y" "z"))
  (execute-kbd-macro (kbd "C-n C-SPC C-n C-n C-e C-M-\\"))
  (test-same (test-buffer-lines) '("begin" "    x" "    y" "    z") "C-M-\\ on lines 2-4")
  (test-sql-buffer '("begin" "    x;" "    en"))
  (goto-char (point-max))
  (execute-kbd-macro (kbd "d C-/"))
  (test-same (test-buffer-lines) '("begin" "    x;" "    en") "C-/ after \"end\" moved out")
  (test-no-errors "keys"))

;; sqlindt1-through-blank-lines: the library is told about the nearest line
;; above that is not empty.  Each case gives the line and column with the
;; option on (:line, :col) and off (:off).
(defvar test-blank-cases
  '(("RET after an empty line: judged from \"if ... then\" above it"
     :lines ("begin" "    if y then" "") :at (3 0) :keys "RET" :line "        " :col 8
     :off ("" 0))
    ("a closing line typed after an empty line"
     :lines ("begin" "    if y then" "        set a = 1;" "") :at (4 0) :keys "RET E N D SPC I F ;"
     :line "    END IF;" :col 11 :off ("END IF;" 7))
    ("TAB below an empty line"
     :lines ("begin" "" "x") :at (3 0) :keys "TAB" :line "    x" :col 4 :off ("x" 0))
    ("RET after two empty lines"
     :lines ("    if a then" "" "x") :at (3 0) :keys "RET" :line "        x" :col 8 :off ("x" 0))
    ("a line of white space only is not empty"
     :lines ("begin" "  " "" "") :at (4 0) :keys "TAB" :line "  " :col 2 :off ("" 0))
    ("no line above is other than empty: as after an empty line"
     :lines ("" "" "   en") :at (3 5) :keys "d" :line "end" :col 3 :off ("end" 3))))

(test-group BlankLines
  (test-run-key-cases test-blank-cases "on" nil (lambda () (setq-local sqlindt1-through-blank-lines t)))
  (test-run-key-cases test-blank-cases "off by default"
                      (lambda (plist) (plist-get plist :off)))
  (let ((sqlindt1-through-blank-lines t))
    (test-run-key-cases test-blank-cases "the global value on"))
  ;; The nested procedure with empty lines, typed with the option on: what
  ;; sqlindent --through-blank-lines makes of its text flush left.
  (let* ((expected (test-fixture "blank_lines.sql"))
         (keys (car (test-procedure-keys expected))))
    (test-sql-buffer nil)
    (setq-local sqlindt1-through-blank-lines t)
    (test-type keys)
    (test-same (test-buffer-lines) expected "blank_lines.sql typed with the option on")
    (test-sql-buffer nil)
    (test-type keys)
    (test-check (not (equal (test-buffer-lines) expected))
                "blank_lines.sql typed with the option off: the same buffer"))
  ;; A badly indented file: C-x h C-M-\ with the option on and off.
  (let ((on-file (test-copy "messy.sql")) (off-file (test-copy "messy.sql"))
        (arguments '("--indent" "4" "--tab-width" "8" "--use-spaces")))
    (dolist (run `((,on-file t ,@arguments "--through-blank-lines") (,off-file nil ,@arguments)))
      (test-visit (car run))
      (setq-local sqlindt1-through-blank-lines (cadr run))
      (execute-kbd-macro (kbd "C-x h C-M-\\ C-x C-s"))
      (test-same (test-read-bytes (car run))
                 (apply #'test-sqlindent (test-fixture-file "messy.sql") (cddr run))
                 (format "messy.sql, C-x h C-M-\\ with the option %s" (if (cadr run) "on" "off"))))
    (test-check (not (equal (test-read-bytes on-file) (test-read-bytes off-file)))
                "messy.sql: the option changes nothing"))
  (test-no-errors "blank lines"))

;; C-x h C-M-\ (or a region of lines) on badly indented files, then C-x
;; C-s: sqlindent's bytes with the same settings (step, tab-width,
;; indent-tabs-mode for --use-tabs).
(defvar test-reindent-cases
  '(("messy.sql" 4 8 nil) ("messy.sql" 2 8 nil) ("messy.sql" 3 5 nil) ("messy.sql" 4 4 t)
    ("messy.sql" 4 8 t) ("tabs.sql" 4 8 nil) ("tabs.sql" 4 4 t) ("tabs.sql" 2 3 nil)
    ("messy.sql" 4 8 nil (6 . 12)) ("tabs.sql" 4 4 t (15 . 19))
    ;; Narrowed to the lines (C-x n n), then C-x h C-M-\: the same lines.
    ("messy.sql" 4 8 nil (9 . 20) narrow) ("blank_lines.sql" 4 8 nil (2 . 14) narrow)))

(test-group Reindent
  (put 'narrow-to-region 'disabled nil)
  (dolist (case test-reindent-cases)
    (cl-destructuring-bind (name offset tab tabs &optional lines narrow) case
      (let ((file (test-copy name))
            (arguments (list "--indent" (number-to-string offset) "--tab-width" (number-to-string tab)
                             (if tabs "--use-tabs" "--use-spaces"))))
        (test-visit file (test-settings offset tab tabs))
        (if lines
            (progn
              (test-goto (car lines) 0)
              (execute-kbd-macro (kbd "C-SPC"))
              (test-goto (cdr lines) 0)
              (execute-kbd-macro (kbd (if narrow "C-e C-x n n C-x h C-M-\\ C-x n w C-x C-s"
                                        "C-e C-M-\\ C-x C-s")))
              (setq arguments (append arguments (list "--lines" (format "%d:%d" (car lines) (cdr lines))))))
          (execute-kbd-macro (kbd "C-x h C-M-\\ C-x C-s")))
        (test-same (test-read-bytes file) (apply #'test-sqlindent (test-fixture-file name) arguments)
                   (format "%S: C-M-\\ gives sqlindent %s" case (mapconcat #'identity arguments " "))))))
  (test-no-errors "re-indent"))

;; The default rules (sql), `sqlindt1-rules' left as it is: the procedures
;; fixtures/sql_fixtures.txt names (the sql rules' own, indented as their
;; communities do) flush left, typed line by line key by key with RET after
;; each line, and re-indented with C-x h C-M-\; either way the buffer is
;; what sqlindent makes of the same text, byte for byte.  sql_off.sql:
;; C-M-\ keeps the bytes of the lines between "-- sqlindent: off" and
;; "-- sqlindent: on" and gives what sqlindent gives.
(test-group Sql
  (dolist (row (car (test-table-fixture "sql_fixtures.txt")))
    (cl-destructuring-bind (name step tab tabs use) row
      (let* ((settings (test-settings (string-to-number step) (string-to-number tab)
                                      (equal tabs "1") t))
             (arguments (list "--indent" step "--tab-width" tab
                              (if (equal tabs "1") "--use-tabs" "--use-spaces")))
             (typed (mapcar #'test-strip
                            (test-lines-of (decode-coding-string
                                            (test-read-bytes (expand-file-name name test-sql-fixtures))
                                            'utf-8))))
             (flat (expand-file-name (concat "flat-" (replace-regexp-in-string "/" "-" name)) test-dir))
             (expected nil))
        (test-write-bytes flat (encode-coding-string (mapconcat (lambda (line) (concat line "\n")) typed "")
                                                     'utf-8))
        (setq expected (decode-coding-string (apply #'test-sqlindent-rules "sql" flat arguments) 'utf-8))
        (test-check (not (equal (test-lines-of expected) typed)) (format "%s: sqlindent leaves it flush left" name))
        (when (equal use "typed")
          (test-sql-buffer nil settings)
          (test-type (test-key-list (mapconcat #'identity typed "\n")))
          (test-same (test-buffer-lines) (test-lines-of expected) (format "%s typed key by key" name)))
        (test-visit flat settings)
        (execute-kbd-macro (kbd "C-x h C-M-\\"))
        (test-same (test-buffer-lines) (test-lines-of expected) (format "%s flush left, C-x h C-M-\\" name))
        (set-buffer-modified-p nil)
        (kill-buffer))))
  (test-check (eq (default-value 'sqlindt1-rules) 'sql) "the default rules are not sql")
  (let ((file (test-copy "sql_off.sql"))
        (original (test-fixture "sql_off.sql"))
        (off nil))
    (test-visit file (test-settings 4 8 nil t))
    (execute-kbd-macro (kbd "C-x h C-M-\\ C-x C-s"))
    (test-same (test-read-bytes file)
               (test-sqlindent-rules "sql" (test-fixture-file "sql_off.sql") "--indent" "4" "--use-spaces")
               "sql_off.sql, C-x h C-M-\\")
    (test-check (not (equal (test-buffer-lines) original)) "sql_off.sql: C-M-\\ changes nothing")
    (cl-loop for line in original
             for actual in (test-buffer-lines)
             for i from 1
             do (when (string-match-p "sqlindent: on" line) (setq off nil))
             do (when off (test-same actual line (format "sql_off.sql: line %d, between off and on" i)))
             do (when (string-match-p "sqlindent: off" line) (setq off t))))
  (test-no-errors "sql rules"))

;; What one buffer does with SQL: C-x h C-M-\ on messy.sql, the procedure
;; typed flush left, ")" typed at the start of an indented line, and the
;; buffer's indentation functions.  SETUP runs in each new SQL buffer.
(defun test-behaviour (&optional setup)
  (let ((result nil))
    (test-visit (test-copy "messy.sql"))
    (when setup (funcall setup))
    (execute-kbd-macro (kbd "C-x h C-M-\\"))
    (push (cons 'reindented (test-buffer-lines)) result)
    (push (cons 'functions (list indent-line-function indent-region-function electric-indent-inhibit))
          result)
    (test-sql-buffer nil)
    (when setup (funcall setup))
    (test-type (append (car (test-procedure-keys (test-fixture "procedure.sql")))
                       (test-key-list "\n          )x")))
    (push (cons 'typed (test-buffer-lines)) result)
    (nreverse result)))

(test-group Toggle
  (let ((own (let ((sqlindt1-in-sql-mode nil)) (test-behaviour)))
        (on (test-behaviour)))
    (test-check (not (equal (alist-get 'reindented own) (alist-get 'reindented on)))
                "the mode re-indents messy.sql as sql-mode does: the comparison proves nothing")
    (test-check (not (equal (alist-get 'typed own) (alist-get 'typed on)))
                "the mode types the procedure as sql-mode does: the comparison proves nothing")
    (test-same (alist-get 'functions on) '(sqlindt1-indent-line sqlindt1-indent-region t)
               "the mode's indentation functions")
    (test-same (test-behaviour (lambda () (execute-kbd-macro (kbd "M-x sqlindt1-mode RET")))) own
               "M-x sqlindt1-mode in an SQL buffer: sql-mode's own indentation")
    (test-same (test-behaviour (lambda () (execute-kbd-macro (kbd "M-x sqlindt1-mode RET M-x sqlindt1-mode RET"))))
               on "M-x sqlindt1-mode twice: the mode again")
    (let ((sqlindt1-in-sql-mode nil))
      (test-same (test-behaviour (lambda () (execute-kbd-macro (kbd "M-x sqlindt1-mode RET")))) on
                 "sqlindt1-in-sql-mode nil, then M-x sqlindt1-mode"))
    ;; A buffer's own values come back, local or not.
    (test-sql-buffer nil)
    (execute-kbd-macro (kbd "M-x sqlindt1-mode RET"))
    (setq-local indent-line-function #'ignore)
    (execute-kbd-macro (kbd "M-x sqlindt1-mode RET"))
    (test-same indent-line-function #'sqlindt1-indent-line "on again")
    (execute-kbd-macro (kbd "M-x sqlindt1-mode RET"))
    (test-same (list indent-line-function (local-variable-p 'indent-region-function)
                     (local-variable-p 'electric-indent-inhibit) post-self-insert-hook)
               (list #'ignore nil nil (default-value 'post-self-insert-hook))
               "off again: the buffer's own values"))
  ;; Another major mode lets go of the buffer.
  (test-sql-buffer '("begin" "    x;" "    en"))
  (execute-kbd-macro (kbd "M-x text-mode RET M-> d"))
  (test-same (list sqlindt1-mode (test-state)) '(nil ("    end" 7)) "text-mode: nothing re-indents")
  (execute-kbd-macro (kbd "M-x sql-mode RET M-> TAB"))
  (test-same (list sqlindt1-mode (test-state)) '(t ("end" 3)) "sql-mode again: the mode is on")
  (execute-kbd-macro (kbd "M-x sqlindt1-status RET"))
  (test-check (string-match-p (concat "sqlindt1: on in this buffer, module " (regexp-quote test-module))
                              (test-messages))
              "M-x sqlindt1-status names the module")
  (test-no-errors "toggle"))

;; Modules that do not load, each in an Emacs of its own (a module stays
;; loaded once it is): one warning however many SQL buffers, sql-mode's
;; own indentation, M-x sqlindt1-status and M-x sqlindt1-mode say why.
(defun test-child (group case)
  "Run GROUP in a new batch Emacs with SQLINDT1_EMACS_CASE set to CASE."
  (let ((process-environment (append (list (concat "SQLINDT1_EMACS_GROUP=" group)
                                           (concat "SQLINDT1_EMACS_CASE=" case))
                                     process-environment)))
    (with-temp-buffer
      (let ((status (call-process (expand-file-name invocation-name invocation-directory) nil t nil
                                  "--batch" "-Q" "-l" test-file)))
        (unless (eql status 0)
          (test-fail "%s %s: %s" group case (buffer-string)))))))

;; A copy of the module away from the build finds no library, unless one
;; is installed where the loader looks anyway.
(defun test-installed-library ()
  (cl-some #'file-expand-wildcards
           '("/usr/local/lib/libsqlindent-rules.so.1" "/usr/local/lib/*/libsqlindent-rules.so.1"
             "/usr/lib/*/libsqlindent-rules.so.1" "/usr/lib/libsqlindent-rules.so.1")))

(defun test-loading-cases ()
  "Module files that do not load, by name, each with the text its reason must hold."
  (let ((text (expand-file-name "not-a-module.so" test-dir))
        (copy (expand-file-name "alone/sqlindt1-module.so" test-dir)))
    `(("missing" ,(expand-file-name "nowhere/sqlindt1-module.so" test-dir) "nowhere/sqlindt1-module.so")
      ("text" ,text "not-a-module.so")
      ("libm" ,(car (file-expand-wildcards "/usr/lib/*-linux-gnu*/libm.so.6")) "GPL")
      ,@(unless (test-installed-library) `(("without-library" ,copy "libsqlindent-rules.so.1")))
      ("not-library" ,test-not-library "answered 0, not 1"))))

(test-group Loading
  (make-directory (expand-file-name "alone" test-dir))
  (copy-file test-module (expand-file-name "alone/sqlindt1-module.so" test-dir))
  (test-write-bytes (expand-file-name "not-a-module.so" test-dir) "begin\nend\n")
  (let ((process-environment (cons (concat "SQLINDT1_EMACS_DIR=" test-dir) process-environment)))
    (dolist (case (test-loading-cases))
      (test-child "LoadingCase" (car case)))
    (test-child "LoadingCase" "lookup")))

(test-group LoadingCase
  (let* ((case (getenv "SQLINDT1_EMACS_CASE"))
         (own (test-behaviour)))
    (if (equal case "lookup")
        (test-lookup)
      (let* ((entry (assoc case (test-loading-cases)))
             (file (nth 1 entry))
             (reason (nth 2 entry)))
        (setq sqlindt1-module-file file)
        (load (expand-file-name "sqlindt1-autoloads" test-package) nil t)
        (test-same (test-behaviour) own (format "%s: sql-mode's own indentation" case))
        (test-sql-buffer '("begin"))
        (test-same (with-current-buffer "*Warnings*"
                     (how-many "^Warning (sqlindt1)" (point-min) (point-max)))
                   1 (format "%s: warnings from sqlindt1" case))
        (test-check (string-match-p (regexp-quote reason) sqlindt1-module-error)
                    (format "%s: the reason %S does not hold %S" case sqlindt1-module-error reason))
        (execute-kbd-macro (kbd "M-x sqlindt1-status RET"))
        (execute-kbd-macro (kbd "M-x sqlindt1-mode RET"))
        (let ((messages (test-messages)))
          (test-check (string-match-p (concat "sqlindt1: off in this buffer: .*" (regexp-quote reason))
                                      messages)
                      (format "%s: M-x sqlindt1-status: %s" case messages))
          (test-check (string-match-p (concat "sqlindt1: .*" (regexp-quote reason)
                                              ".*sql-mode's own indentation stays")
                                      messages)
                      (format "%s: M-x sqlindt1-mode: %s" case messages)))
        (test-same (list sqlindt1-mode indent-line-function) '(nil indent-relative)
                   (format "%s: after M-x sqlindt1-mode" case))
        ;; Set right, the module loads on the next try.
        (setq sqlindt1-module-file test-module)
        (execute-kbd-macro (kbd "M-x sqlindt1-mode RET"))
        (test-same (list sqlindt1-mode sqlindt1-module-loaded) (list t test-module)
                   (format "%s: M-x sqlindt1-mode once sqlindt1-module-file is right" case))))))

;; Without sqlindt1-module-file, a package in a source tree takes the
;; tree's builds: those its editors/build-folders names, in its order, then
;; any other folder under build/ by name (without that list, every one by
;; name), the first that loads.
(defun test-lookup ()
  (let* ((root (expand-file-name "tree" test-dir))
         (package (expand-file-name "editors/emacs" root))
         (list-file (expand-file-name "editors/build-folders" root)))
    (make-directory package t)
    (dolist (file (directory-files test-package t "\\.el\\'"))
      (copy-file file (expand-file-name (file-name-nondirectory file) package)))
    (test-write-bytes list-file "# tried first\nci\n\ntools  # a comment\ndefault\n")
    (dolist (folder '("build/ci/editors/emacs" "build/asan/editors/emacs"))
      (make-directory (expand-file-name folder root) t))
    (test-write-bytes (expand-file-name "build/ci/editors/emacs/sqlindt1-module.so" root) "no")
    (dolist (build '("tools" "default"))
      (dolist (folder '("editors/emacs" "indent" "reindent/rules"))
        (make-directory (expand-file-name (format "build/%s/%s" build folder) root) t))
      (copy-file test-module (expand-file-name (format "build/%s/editors/emacs/sqlindt1-module.so" build) root))
      (copy-file test-library (expand-file-name (format "build/%s/indent/libsqlindt1.so.1" build) root))
      (copy-file test-rules-library
                 (expand-file-name (format "build/%s/reindent/rules/libsqlindent-rules.so.1" build) root)))
    (load (expand-file-name "sqlindt1-autoloads" package) nil t)
    (test-sql-buffer '("begin"))
    (test-same (list sqlindt1-mode sqlindt1-module-loaded)
               (list t (expand-file-name "build/tools/editors/emacs/sqlindt1-module.so" root))
               "lookup in the tree: the module of build/tools")
    (let ((places (lambda (builds)
                    (mapcar (lambda (build)
                              (expand-file-name (format "build/%s/editors/emacs/sqlindt1-module.so" build) root))
                            builds))))
      (test-same (sqlindt1-module-files) (funcall places '("ci" "tools" "default" "asan"))
                 "lookup in the tree: the places")
      (delete-file list-file)
      (test-same (sqlindt1-module-files) (funcall places '("asan" "ci" "default" "tools"))
                 "lookup in a tree without its list of build folders: the places"))))

;; Bytes Emacs has no trouble with must give the package none either.
(defun test-awkward-bytes ()
  (let ((long (make-string 1000000 ?x)))
    (concat "begin\n"
            "\tset a = 'x\0y';\n"
            "if a\0 then\n"
            "\0\0\0\n"
            "  set b = " long ";\n"
            "if " (apply #'concat (make-list 50000 "a = 1 and ")) "b then\n"
            "call f();\n"
            (encode-coding-string "set s = '日本語';\n" 'utf-8)
            "      set t = '\223\372\226\173';\n" ; Shift_JIS bytes, not UTF-8
            "end if;\nend if;\nend\n")))

(test-group BadInput
  (let ((file (expand-file-name "awkward.sql" test-dir)))
    (test-write-bytes file (test-awkward-bytes))
    (test-visit file)
    (execute-kbd-macro (kbd "C-x h C-M-\\ C-x C-s"))
    (test-check (equal (test-read-bytes file)
                       (test-sqlindent (progn (test-write-bytes (concat file ".orig") (test-awkward-bytes))
                                              (concat file ".orig"))
                                       "--indent" "4" "--tab-width" "8" "--use-spaces"))
                "awkward.sql: C-x h C-M-\\ and C-x C-s give sqlindent's bytes")
    ;; Typing and new lines after and inside those lines.
    (dolist (edit '((3 "C-e SPC e n d SPC i f") (4 "C-e x") (5 "C-e SPC e n d") (6 "C-e RET e n d SPC i f")
                    (9 "C-e 日 本 SPC w h e n SPC 1 SPC t h e n") (10 "M-m x")))
      (test-goto (car edit) 0)
      (execute-kbd-macro (kbd (cadr edit))))
    (test-same (nth 6 (test-buffer-lines)) "        end if" "the line after the long opening line"))
  ;; The module refuses what is not right, with a Lisp error, not a crash.
  (let ((memory (sqlindt1-module-memory))
        (host [1 4 8 nil nil])
        (none (lambda (_index) nil)))
    (dolist (case `(((sqlindt1-module-width ',memory [1 0 8 nil nil] 1 "x" ',none) . args-out-of-range)
                    ((sqlindt1-module-width ',memory [1 4 0 nil nil] 1 "x" ',none) . args-out-of-range)
                    ((sqlindt1-module-width ',memory [2 4 8 nil nil] 1 "x" ',none) . args-out-of-range)
                    ((sqlindt1-module-width ',memory [1 4 8] 1 "x" ',none) . error)
                    ((sqlindt1-module-width ',memory ',host -1 "x" ',none) . args-out-of-range)
                    ((sqlindt1-module-width ',memory ',host 1 'x ',none) . wrong-type-argument)
                    ((sqlindt1-module-width 5 ',host 1 "x" ',none) . wrong-type-argument)
                    ((sqlindt1-module-width ',memory ',host 1 "end" (lambda (_i) (buffer-substring 1 99999999)))
                     . args-out-of-range)
                    ((sqlindt1-module-width ',memory ',host 1 "end" (lambda (_i) 'x)) . wrong-type-argument)
                    ((sqlindt1-module-width ',memory ',host 1 "end" (lambda (_i) (error "boom"))) . error)
                    ((sqlindt1-module-width ',memory ',host 1 "end" (lambda (_i) (throw 'tag 1))) . no-catch)
                    ((sqlindt1-module-width ',memory ',host 1 (string-to-multibyte "\223") ',none)
                     . wrong-type-argument)
                    ((sqlindt1-module-type ',memory ',host 1 5 "end" ',none) . wrong-type-argument)))
      (with-temp-buffer
        (insert "begin\n")
        (test-same (condition-case failure (progn (eval (car case) t) 'no-error)
                     (error (car failure)))
                   (cdr case) (format "%S" (car case))))))
  (with-temp-buffer
    (insert "        begin\nend")
    (let ((memory (sqlindt1-module-memory))
          (lines (lambda (index) (nth index '("        begin" "end")))))
      (test-same (list (sqlindt1-module-width memory [1 4 8 nil nil] 1 "end" lines)
                       (sqlindt1-module-width memory [1 4 8 nil nil] 1 "end;" lines)
                       (sqlindt1-module-type memory [1 4 8 nil nil] 1 "EN" "END" lines)
                       (sqlindt1-module-type memory [1 4 8 nil nil] 1 "END " "END I" lines)
                       (sqlindt1-module-type memory [1 4 8 nil nil] 1 "END" "END_" lines))
                 '(8 8 8 nil 12) "the module's answers"))))

;;;; Main

(unless (equal test-group "LoadingCase")
  (setq sqlindt1-module-file test-module)
  (load (expand-file-name "sqlindt1-autoloads" test-package) nil t))

(let ((group (assoc test-group test-groups)))
  (if (not group)
      (test-fail "no group %S" test-group)
    (condition-case failure
        (funcall (cdr group))
      (error (test-fail "error: %S" failure)))))
(when test-own-dir
  (delete-directory test-dir t))
(princ (format "emacs.%s: %s\n" test-group (if (zerop test-failures) "passed" (format "%d failure(s)" test-failures)))
       #'external-debugging-output)
(kill-emacs (if (zerop test-failures) 0 1))
