# Stage package (sourced by scripts/setup.sh): the Windows zip is made from
# the windows build, so it needs what stage windows needs.
bash "$root/scripts/setup.sh" windows
