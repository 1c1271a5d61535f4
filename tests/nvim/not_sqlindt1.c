/* A shared library with the function names of libsqlindent-rules and of
 * libsqlindt1 whose check of the default options refuses them and whose
 * initialisation call answers 0 for 2: the plugins must refuse it. */
#include <stddef.h>
#include <stdint.h>

void sqlindent_options_default(void *options);
int32_t sqlindent_options_check(const void *options, const char **reason);
void *sqlindent_text_new(void);
void sqlindent_text_free(void *text);
void sqlindent_text_changed(void *text, int64_t first);
int32_t sqlindent_text_step(void);
int32_t sqlindent_text_type(void);

void sqlindent_options_default(void *options)
{
    (void)options;
}

int32_t sqlindent_options_check(const void *options, const char **reason)
{
    (void)options;
    if (reason != NULL) *reason = "refused";
    return 1;
}

void *sqlindent_text_new(void)
{
    return NULL;
}

void sqlindent_text_free(void *text)
{
    (void)text;
}

void sqlindent_text_changed(void *text, int64_t first)
{
    (void)text, (void)first;
}

int32_t sqlindent_text_step(void)
{
    return 1;
}

int32_t pell_indent_init(int32_t init_code);

int32_t pell_indent_init(int32_t init_code)
{
    (void)init_code;
    return 0;
}

int32_t sqlindent_text_type(void)
{
    return 1;
}
