# The Neovim plugin's tests drive real headless Neovims (Debian's neovim runs
# on LuaJIT, whose FFI loads the library).
packages+=(neovim)
