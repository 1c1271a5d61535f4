;; After the eglot lines of docs/emacs.md in init.el: sqlindent-lsp under the host
;; rules, added to whatever workspace configuration those lines set (none),
;; as a user who wants those rules adds them.
(setq-default eglot-workspace-configuration
              (let ((settings (and (boundp 'eglot-workspace-configuration)
                                   (copy-tree (default-value 'eglot-workspace-configuration)))))
                (plist-put settings :sqlindent
                           (plist-put (plist-get settings :sqlindent) :rules "host"))))
