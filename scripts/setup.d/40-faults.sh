# sqlindent's fault tests: setpriv (util-linux) drops the superuser's
# override of folder permissions so that a read-only folder binds as root too.
packages+=(util-linux python3)
