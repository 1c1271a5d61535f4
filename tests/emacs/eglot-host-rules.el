;; After the README's eglot lines in init.el: sqlindent-lsp under the host
;; rules, added to the workspace configuration those lines set, as a user
;; who wants those rules adds them.
(setq-default eglot-workspace-configuration
              (let ((settings (copy-tree (default-value 'eglot-workspace-configuration))))
                (plist-put settings :sqlindent
                           (plist-put (plist-get settings :sqlindent) :rules "host"))))
