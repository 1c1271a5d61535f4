/* A shared library with the entry point names of libsqlindt1 whose
 * initialisation call does not answer 1 for 2: the plugin must refuse it. */
#include <stdint.h>

int32_t pell_indent_init(int32_t init_code);
int32_t pell_indent_curr(void *window, int32_t indent_step, int32_t tab_width, int32_t line_index,
                         const char *line_text, int32_t line_length);
int32_t pell_indent_check(void *window, int32_t indent_step, int32_t tab_width, int32_t line_index,
                          const char *line_text, int32_t line_length);

int32_t pell_indent_init(int32_t init_code)
{
    (void)init_code;
    return 0;
}

int32_t pell_indent_curr(void *window, int32_t indent_step, int32_t tab_width, int32_t line_index,
                         const char *line_text, int32_t line_length)
{
    (void)window, (void)indent_step, (void)tab_width, (void)line_index, (void)line_text,
        (void)line_length;
    return 0;
}

int32_t pell_indent_check(void *window, int32_t indent_step, int32_t tab_width, int32_t line_index,
                          const char *line_text, int32_t line_length)
{
    return pell_indent_curr(window, indent_step, tab_width, line_index, line_text, line_length);
}
