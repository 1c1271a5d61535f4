# Stage valgrind (sourced by scripts/setup.sh): it runs tests of the portable
# build, so it needs what stage portable needs.
bash "$root/scripts/setup.sh" portable
