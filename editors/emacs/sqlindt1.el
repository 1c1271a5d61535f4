;;; sqlindt1.el --- SQL procedure indentation from libsqlindt1  -*- lexical-binding: t -*-

;; Copyright (c) the sqlindt1 authors.  MIT licence: see LICENSE.
;; Keywords: languages, sql

;;; Commentary:

;; `sqlindt1-mode' gives a buffer the indentation of block-structured SQL
;; procedure code (BEGIN ... END, IF ... THEN / ELSEIF / ELSE / END IF,
;; CASE / WHEN ... THEN / END CASE, WHILE ... LOOP / END LOOP, FOR ... END
;; FOR) decided by libsqlindt1, the library the sqlindent tool uses, through
;; a small dynamic module (sqlindt1-module.so).  Emacs applies it:
;;
;; - `indent-line-function': TAB, RET with `electric-indent-mode', C-j,
;;   `indent-region' and C-M-\ put a line where the library says, judged
;;   from the line above as it stands;
;; - after each character typed into a line, the line is re-indented at once
;;   when it closes a block as it now stands ("end", "else", "end if",
;;   "when ... then", ...), or closed one just before that character (so that
;;   "END_DATE", "ENDING" and "ELSEIF" move back once they are more than
;;   "END" or "ELSE").
;;
;; SQL buffers turn it on by themselves (`sqlindt1-in-sql-mode'); M-x
;; sqlindt1-mode switches it per buffer and M-x sqlindt1-status says what it
;; uses.  When the module or the library does not load, one warning says why
;; and SQL buffers keep sql-mode's own indentation.

;;; Code:

(defgroup sqlindt1 nil
  "SQL procedure indentation from libsqlindt1."
  :group 'languages
  :prefix "sqlindt1-")

(defcustom sqlindt1-indent-offset 4
  "Columns of one indentation step."
  :type 'integer
  :safe (lambda (value) (and (integerp value) (> value 0))))

(defcustom sqlindt1-through-blank-lines nil
  "Non-nil lets the indentation carry on across empty lines (host rules).
The library is then told about the nearest line above that is not
empty instead of the line just above, as `sqlindent
--through-blank-lines' does.  A line of white space only is not
empty.  Read on every request."
  :type 'boolean
  :safe #'booleanp)

(defcustom sqlindt1-rules 'sql
  "The rules that place lines: `sql' or `host'.
`sql': the block structure of the lines above decides (BEGIN ... END,
IF ... END IF, CASE, the loops, DECLARE sections, continuation lines),
as `sqlindent --rules sql' does.  `host': the library's rules, the line
above alone decides, as the host editor leaves typed text.  Read on
every request."
  :type '(choice (const sql) (const host))
  :safe (lambda (value) (memq value '(sql host))))

(defcustom sqlindt1-in-sql-mode t
  "Non-nil turns `sqlindt1-mode' on in every `sql-mode' buffer."
  :type 'boolean)

(defcustom sqlindt1-module-file nil
  "Path of sqlindt1-module.so to load instead of looking for it.
When nil the module is looked for where `sqlindt1-module-files'
says."
  :type '(choice (const :tag "Look for it" nil) file))

;; Defined by the module once it is loaded.
(declare-function sqlindt1-module-init "sqlindt1-module" ())
(declare-function sqlindt1-module-memory "sqlindt1-module" ())
(declare-function sqlindt1-module-file-options "sqlindt1-module" (path options))
(declare-function sqlindt1-module-changed "sqlindt1-module" (memory first))
(declare-function sqlindt1-module-width "sqlindt1-module" (memory options index text get-line))
(declare-function sqlindt1-module-type "sqlindt1-module"
                  (memory options index before text get-line))

(defconst sqlindt1--directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "The folder this file was loaded from.")

(defvar sqlindt1-module-error nil
  "Why the module did not load the last time it was tried, or nil.")

(defvar sqlindt1-module-loaded nil
  "The file the module was loaded from, once it has loaded.")

(defun sqlindt1--multiarch ()
  "Debian's multiarch name of this system, such as x86_64-linux-gnu."
  ;; system-configuration is CPU-VENDOR-OS: x86_64-pc-linux-gnu.
  (let ((parts (split-string system-configuration "-")))
    (when (>= (length parts) 3)
      (let ((cpu (car parts)))
        (mapconcat #'identity
                   (cons (if (string-match-p "\\`i[3-6]86\\'" cpu) "i386" cpu) (cddr parts))
                   "-")))))

(defun sqlindt1--tree-builds (tree)
  "The build folders of the source tree TREE, in the order they are tried.
Those named in the tree's editors/build-folders (one name a line,
\"#\" starts a comment), in its order, then every other folder
under build/ in the order of their names."
  (let* ((build (expand-file-name "build" tree))
         (list-file (expand-file-name "editors/build-folders" tree))
         (named nil)
         (others nil))
    (when (file-readable-p list-file)
      (with-temp-buffer
        (insert-file-contents list-file)
        (dolist (line (split-string (buffer-string) "\n"))
          (when (string-match "\\`[ \t]*\\([^# \t\r]+\\)" line)
            (let ((folder (expand-file-name (match-string 1 line) build)))
              (unless (member folder named)
                (push folder named)))))))
    (setq named (nreverse named))
    (when (file-directory-p build)
      (dolist (folder (directory-files build t "\\`[^.]"))
        (when (and (file-directory-p folder) (not (member folder named)))
          (push folder others))))
    (append named (nreverse others))))

(defun sqlindt1-module-files ()
  "The files the module is looked for in, first first.
Installed under PREFIX/share/emacs/site-lisp, this file takes the
module installed with it: PREFIX/lib/MULTIARCH/sqlindt1,
PREFIX/lib/sqlindt1 or PREFIX/lib64/sqlindt1.  In the source tree
\(editors/emacs) it takes the tree's builds: those named in the
tree's editors/build-folders, then any other folder under build/.
Anywhere else, the module beside this file."
  (let* ((name (concat "sqlindt1-module" (or module-file-suffix ".so")))
         (here (directory-file-name sqlindt1--directory))
         (triplet (sqlindt1--multiarch)))
    (cond
     ((string-match "\\`\\(.*\\)/share/emacs/site-lisp/" sqlindt1--directory)
      (let ((prefix (match-string 1 sqlindt1--directory)))
        (mapcar (lambda (lib) (expand-file-name (concat lib "/sqlindt1/" name) prefix))
                (append (and triplet (list (concat "lib/" triplet))) '("lib" "lib64")))))
     ((string-suffix-p "/editors/emacs" here)
      (let ((tree (file-name-directory (directory-file-name (file-name-directory here)))))
        (mapcar (lambda (folder) (expand-file-name (concat "editors/emacs/" name) folder))
                (sqlindt1--tree-builds tree))))
     (t (list (expand-file-name name here))))))

(defun sqlindt1--try-module (file)
  "Load the module FILE; nil when it works, else why not."
  (condition-case failure
      (progn
        (module-load file)
        (let ((answer (sqlindt1-module-init)))
          (unless (eql answer 1)
            (format "%s: the library's initialisation call answered %s, not 1" file answer))))
    (error (format "%s: %s" file (error-message-string failure)))))

(defun sqlindt1-load-module (&optional retry)
  "Load the module unless it is loaded; non-nil when it is there.
`sqlindt1-module-file' when set, else the first of
`sqlindt1-module-files' that exists and loads.  After a failure
it is tried again only when RETRY is non-nil; the reason is in
`sqlindt1-module-error'."
  (cond
   (sqlindt1-module-loaded t)
   ((and sqlindt1-module-error (not retry)) nil)
   ((not module-file-suffix)
    (setq sqlindt1-module-error "this Emacs cannot load dynamic modules")
    nil)
   (t
    (let* ((chosen (and sqlindt1-module-file (expand-file-name sqlindt1-module-file)))
           (files (if chosen (list chosen) (sqlindt1-module-files)))
           (reasons nil))
      (dolist (file files)
        (when (and (not sqlindt1-module-loaded) (or chosen (file-exists-p file)))
          (let ((reason (sqlindt1--try-module file)))
            (if reason
                (push reason reasons)
              (setq sqlindt1-module-loaded file
                    sqlindt1-module-error nil)))))
      (unless sqlindt1-module-loaded
        (setq sqlindt1-module-error
              (cond
               (chosen (format "cannot load sqlindt1-module-file (%s)" (car reasons)))
               (reasons (format "no module loads (%s)"
                                (mapconcat #'identity (nreverse reasons) "; ")))
               (t (format "the module is in none of %s; set sqlindt1-module-file"
                          (mapconcat #'identity files ", "))))))
      (and sqlindt1-module-loaded t)))))

;;;; Asking the library

(defun sqlindt1--width (start end)
  "The width of the white space from START to END as the library measures it.
A space is one column, a tab `tab-width' columns wherever it stands."
  (let ((tabs 0))
    (save-excursion
      (goto-char start)
      (while (search-forward "\t" end t)
        (setq tabs (1+ tabs))))
    (+ (- end start tabs) (* tabs tab-width))))

(defun sqlindt1--white (width)
  "Leading white space of WIDTH columns: with `indent-tabs-mode' as
many tabs as fit, then spaces; else spaces only (as sqlindent
rebuilds it)."
  (if indent-tabs-mode
      (concat (make-string (/ width tab-width) ?\t) (make-string (% width tab-width) ?\s))
    (make-string width ?\s)))

(defvar-local sqlindt1--memory nil
  "The module's memory of the engine's states for this buffer's lines.")

(defvar-local sqlindt1--line-start nil
  "(INDEX . POSITION): where a line the engine read lately begins.
Lines are asked for in runs, so the next one is found from there.")

(defun sqlindt1--memory ()
  (or sqlindt1--memory (setq sqlindt1--memory (sqlindt1-module-memory))))

(defun sqlindt1--after-change (beg _end _length)
  "Tell the module that the lines from the one at BEG on changed."
  (setq sqlindt1--line-start nil)
  (when sqlindt1--memory
    (save-restriction
      (widen)
      (sqlindt1-module-changed sqlindt1--memory (1- (line-number-at-pos beg t))))))

(defun sqlindt1--line-at (index)
  "The text of line INDEX (zero-based) of the whole buffer, or nil."
  (save-excursion
    (let ((known sqlindt1--line-start))
      (if (and known (<= (car known) index))
          (progn (goto-char (cdr known))
                 (setq index (- index (car known))
                       known (car known)))
        (goto-char (point-min))
        (setq known 0))
      (when (and (zerop (forward-line index)) (or (not (eobp)) (bolp)))
        (setq sqlindt1--line-start (cons (+ known index) (point)))
        (sqlindt1--text (point) (line-end-position))))))

(defvar-local sqlindt1--file-options nil
  "(FILE OPTIONS . SETTINGS): what the file's .editorconfig files gave.")

(defun sqlindt1--options ()
  "The engine's options for this buffer.
Emacs' own (`sqlindt1-indent-offset', `tab-width', `indent-tabs-mode'),
unless the file's .editorconfig gives others (indent_size, tab_width,
indent_style, sqlindent_rules, sqlindent_through_blank_lines), as
sqlindent and the server read it; `sqlindt1-rules' and
`sqlindt1-through-blank-lines', when set in the buffer or away from
their defaults, win over both.  An .editorconfig that cannot be used is an error."
  (let* ((own (vector 0 sqlindt1-indent-offset tab-width indent-tabs-mode nil))
         (file buffer-file-name)
         (options
          (if (not file)
              own
            (let ((known sqlindt1--file-options))
              (unless (and (equal (car known) file) (equal (cadr known) own))
                (setq known (list file own (sqlindt1-module-file-options file own))
                      sqlindt1--file-options known))
              (copy-sequence (nth 2 known))))))
    (when (or (not file) (sqlindt1--chosen 'sqlindt1-rules))
      (aset options 0 (if (eq sqlindt1-rules 'host) 1 0)))
    (when (or (not file) (sqlindt1--chosen 'sqlindt1-through-blank-lines))
      (aset options 4 sqlindt1-through-blank-lines))
    options))

(defun sqlindt1--chosen (variable)
  "Non-nil when VARIABLE was set for this buffer or away from its default."
  (or (local-variable-p variable)
      (not (equal (symbol-value variable) (eval (car (get variable 'standard-value)) t)))))

(defun sqlindt1--text (start end)
  "The buffer text from START to END as the module takes it.
Emacs hands no raw bytes (from a file that is not valid in its
coding system) to a module: a text that holds any is given byte by
byte, each byte from 0x80 up as the character of that number.  The
library compares only ASCII letters, spaces and tabs, so its
answer is the same as for the bytes themselves."
  (let ((text (buffer-substring-no-properties start end)))
    (unless (multibyte-string-p text)
      (setq text (string-to-multibyte text)))
    (if (string-match-p "[\x3fff80-\x3fffff]" text)
        (decode-coding-string (encode-coding-string text 'utf-8) 'latin-1)
      text)))

(defun sqlindt1--line ()
  "The text of the current line, as the module takes it."
  (sqlindt1--text (line-beginning-position) (line-end-position)))

(defvar sqlindt1--line-index nil
  "(BOL . INDEX) of the line `sqlindt1-indent-region' is at, or nil.
INDEX is the zero-based index of the line that starts at BOL, which
the region's walk counts as it goes instead of from the start of
the buffer for every line.")

(defun sqlindt1--index (bol)
  "The zero-based index of the line that starts at BOL, in the whole buffer."
  (if (eql (car sqlindt1--line-index) bol)
      (cdr sqlindt1--line-index)
    (1- (line-number-at-pos bol t))))

(defun sqlindt1-indent-line ()
  "Indent the current line where the engine's rules put it.
The line is judged from the lines above as they stand (see
`sqlindt1-rules' and `sqlindt1-through-blank-lines').  Its leading
white space is rebuilt only when its width changes.  Point within
the indentation goes to its end; elsewhere it stays with the text."
  (save-restriction
    (widen)
    (let* ((bol (line-beginning-position))
           (width (sqlindt1-module-width
                   (sqlindt1--memory) (sqlindt1--options) (sqlindt1--index bol)
                   (sqlindt1--line) #'sqlindt1--line-at)))
      (sqlindt1--put-width bol width)
      nil)))

(defun sqlindt1--put-width (bol width &optional end)
  "Give the line at BOL leading white space of WIDTH columns.
END is where its white space ends (found when nil).  Point within the
white space goes to its end; elsewhere it stays with the text.  Returns
where the white space ends."
  (let* ((end (or end (save-excursion (goto-char bol) (skip-chars-forward " \t") (point))))
         (offset (- (point) end)))
    (unless (= width (sqlindt1--width bol end))
      (let ((white (sqlindt1--white width)))
        (save-excursion
          (goto-char bol)
          (delete-region bol end)
          (insert white))
        (setq end (+ bol (length white)))))
    (goto-char (+ end (max 0 offset)))
    end))

(defun sqlindt1-indent-region (start end)
  "Indent each line from START to END as `sqlindt1-indent-line' does.
Top down, so that each line is judged from the line above as it
now stands; empty lines are left alone, as `indent-region' does.
The lines' indexes are counted once, so the time grows with the
lines indented, not with their square."
  (save-excursion
    (save-restriction
      (widen)
      (let ((end (copy-marker end))
            (progress (make-progress-reporter "Indenting region..." start end)))
        (goto-char start)
        (beginning-of-line)
        (let ((index (1- (line-number-at-pos (point) t))))
          (while (< (point) end)
            (unless (and (bolp) (eolp))
              (let ((sqlindt1--line-index (cons (point) index)))
                (sqlindt1-indent-line)))
            (forward-line 1)
            (setq index (1+ index))
            (progress-reporter-update progress (point))))
        (progress-reporter-done progress)
        (set-marker end nil)))))

;;;; Typing

(defvar-local sqlindt1--before nil
  "The line the current command changed first, as it stood before: (START . TEXT).")

(defun sqlindt1--forget-before ()
  (setq sqlindt1--before nil))

(defun sqlindt1--before-change (beg _end)
  "Keep the line at BEG as it stands before the command's first change."
  (unless sqlindt1--before
    (save-excursion
      (goto-char beg)
      (setq sqlindt1--before (cons (line-beginning-position) (sqlindt1--line))))))

(defun sqlindt1--after-self-insert ()
  "Re-indent the line a typed character went into when the engine says so.
The engine decides from the line as it stood before the character
and as it stands (a line that comes to close a block, or no longer
does), and says where the line goes.  A new line is
`electric-indent-mode''s."
  (unless (bolp)
    (let* ((bol (line-beginning-position))
           (before (and sqlindt1--before (eql (car sqlindt1--before) bol)
                        (cdr sqlindt1--before))))
      (when before
        (save-restriction
          (widen)
          (let ((width (sqlindt1-module-type (sqlindt1--memory) (sqlindt1--options)
                                             (sqlindt1--index bol)
                                             before (sqlindt1--line) #'sqlindt1--line-at)))
            (when width
              (sqlindt1--put-width bol width))))))))

;;;; The mode

(defconst sqlindt1--variables
  '((indent-line-function . sqlindt1-indent-line)
    (indent-region-function . sqlindt1-indent-region)
    ;; RET indents the new line only: the line left keeps its place, as
    ;; the library judged it while it was typed.
    (electric-indent-inhibit . t))
  "The buffer variables the mode sets, and their values.")

(defvar-local sqlindt1--saved nil
  "The buffer's own values of `sqlindt1--variables', to put back.
One entry per variable: (VARIABLE) when it had no local value, else
\(VARIABLE . (VALUE)).")

(defun sqlindt1--switch-on ()
  (unless sqlindt1--saved
    (setq sqlindt1--saved
          (mapcar (lambda (entry)
                    (let ((variable (car entry)))
                      (if (local-variable-p variable)
                          (list variable (symbol-value variable))
                        (list variable))))
                  sqlindt1--variables)))
  (dolist (entry sqlindt1--variables)
    (set (make-local-variable (car entry)) (cdr entry)))
  (add-hook 'pre-command-hook #'sqlindt1--forget-before nil t)
  (add-hook 'post-command-hook #'sqlindt1--forget-before nil t)
  (add-hook 'before-change-functions #'sqlindt1--before-change nil t)
  (add-hook 'after-change-functions #'sqlindt1--after-change nil t)
  (add-hook 'post-self-insert-hook #'sqlindt1--after-self-insert nil t))

(defun sqlindt1--switch-off ()
  (remove-hook 'pre-command-hook #'sqlindt1--forget-before t)
  (remove-hook 'post-command-hook #'sqlindt1--forget-before t)
  (remove-hook 'before-change-functions #'sqlindt1--before-change t)
  (remove-hook 'after-change-functions #'sqlindt1--after-change t)
  (setq sqlindt1--memory nil
        sqlindt1--line-start nil)
  (remove-hook 'post-self-insert-hook #'sqlindt1--after-self-insert t)
  (dolist (saved sqlindt1--saved)
    (if (cdr saved)
        (set (make-local-variable (car saved)) (cadr saved))
      (kill-local-variable (car saved))))
  (setq sqlindt1--saved nil
        sqlindt1--before nil))

(defvar sqlindt1-mode-map
  (let ((map (make-sparse-keymap)))
    ;; With `electric-indent-mode' on (the default), C-j is a plain
    ;; newline: the mode's C-j indents the new line whatever that mode.
    (define-key map [remap electric-newline-and-maybe-indent] #'newline-and-indent)
    map)
  "Keys of `sqlindt1-mode': C-j indents the new line.")

(defun sqlindt1--fallback-text ()
  (format "sqlindt1: %s; sql-mode's own indentation stays (M-x sqlindt1-status)"
          sqlindt1-module-error))

;;;###autoload
(define-minor-mode sqlindt1-mode
  "Indentation of SQL procedure code from libsqlindt1.

TAB, RET (with `electric-indent-mode'), C-j, `indent-region' and
C-M-\\ indent lines where the library puts them, judged from the
line above; a line moves at once when a typed character makes it
close a block (or no longer close one).  The step is
`sqlindt1-indent-offset', the tab width `tab-width';
`indent-tabs-mode' decides whether tabs are used.

When the module does not load the mode stays off, says why, and
the buffer keeps its own indentation."
  :lighter " sqlindt1"
  (cond
   ((not sqlindt1-mode) (sqlindt1--switch-off))
   ((sqlindt1-load-module t) (sqlindt1--switch-on))
   (t
    (setq sqlindt1-mode nil)
    (message "%s" (sqlindt1--fallback-text)))))

(defvar sqlindt1--warned nil
  "Non-nil once the failure to load the module was told.")

;;;###autoload
(defun sqlindt1-sql-mode-hook ()
  "Turn `sqlindt1-mode' on in a SQL buffer, if `sqlindt1-in-sql-mode'.
A module that does not load is told once per session, and the
buffer keeps sql-mode's indentation."
  (when sqlindt1-in-sql-mode
    (if (sqlindt1-load-module)
        (sqlindt1-mode 1)
      (unless sqlindt1--warned
        (setq sqlindt1--warned t)
        (display-warning 'sqlindt1 (sqlindt1--fallback-text))))))

;;;###autoload
(defun sqlindt1-status ()
  "Say whether `sqlindt1-mode' is on here, with which module, or why it is off."
  (interactive)
  (message "%s"
           (cond
            (sqlindt1-mode (format "sqlindt1: on in this buffer, module %s" sqlindt1-module-loaded))
            (sqlindt1-module-error
             (format "sqlindt1: off in this buffer: %s" sqlindt1-module-error))
            (t "sqlindt1: off in this buffer"))))

(provide 'sqlindt1)
;;; sqlindt1.el ends here
