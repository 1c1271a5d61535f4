# sqlindent: EditorConfig's core library; its tests run the binary from
# Python and check diffs with patch and peak memory with GNU time.
packages+=(libeditorconfig-dev python3 patch diffutils time)
