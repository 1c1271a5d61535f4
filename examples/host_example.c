/*
 * A minimal host of the sqlindt1 library, in C: it loads an SQL file into a
 * table of lines, serves the library's two line requests from that table
 * through a portable host window, and prints for every line the column change
 * the library asks for and whether the line closes a block.
 *
 *   host_example FILE [INDENT [TAB_WIDTH]]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sqlindt1/plugin.h>

typedef struct Document {
    HostWindow window; /* first member: the library gets its address */
    char **lines;
    int32_t *lengths;
    int32_t count;
} Document;

static intptr_t document_proc(HostWindow *window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam)
{
    Document *doc = (Document *)window;
    (void)wparam;
    if (message == HOST_MSG_LINE_LENGTH) {
        return (lparam >= 0 && lparam < doc->count) ? doc->lengths[lparam] : 0;
    }
    if (message == HOST_MSG_GET_LINE) {
        LineRequest *request = (LineRequest *)lparam;
        if (request->line >= 0 && request->line < doc->count && request->buffer_size > 0 &&
            request->buffer_size <= doc->lengths[request->line]) {
            memcpy(request->buffer, doc->lines[request->line], (size_t)request->buffer_size);
        }
    }
    return 0;
}

static int load(Document *doc, FILE *in)
{
    char *line = NULL;
    size_t capacity = 0;
    ssize_t got;
    while ((got = getline(&line, &capacity, in)) >= 0) {
        int32_t length = (int32_t)got;
        if (length > 0 && line[length - 1] == '\n') --length;
        if (length > 0 && line[length - 1] == '\r') --length;
        char **lines = realloc(doc->lines, sizeof *lines * (size_t)(doc->count + 1));
        int32_t *lengths = realloc(doc->lengths, sizeof *lengths * (size_t)(doc->count + 1));
        if (lines == NULL || lengths == NULL) {
            free(line);
            return -1;
        }
        doc->lines = lines;
        doc->lengths = lengths;
        doc->lines[doc->count] = line;
        doc->lengths[doc->count] = length;
        ++doc->count;
        line = NULL;
        capacity = 0;
    }
    free(line);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [INDENT [TAB_WIDTH]]\n", argv[0]);
        return 2;
    }
    const int32_t indent = argc > 2 ? (int32_t)atoi(argv[2]) : 4;
    const int32_t tab_width = argc > 3 ? (int32_t)atoi(argv[3]) : 8;
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) {
        perror(argv[1]);
        return 2;
    }
    Document doc = {{document_proc}, NULL, NULL, 0};
    const int loaded = load(&doc, in);
    fclose(in);
    if (loaded != 0) {
        fprintf(stderr, "%s: out of memory\n", argv[1]);
        return 2;
    }
    if (pell_indent_init(2) != 1) return 2;

    printf("line  change  closes  text\n");
    for (int32_t i = 0; i < doc.count; ++i) {
        const int32_t change =
            pell_indent_curr(&doc.window, indent, tab_width, i, doc.lines[i], doc.lengths[i]);
        const int32_t closes =
            pell_indent_check(&doc.window, indent, tab_width, i, doc.lines[i], doc.lengths[i]);
        printf("%4d  %+6d  %6d  %.*s\n", (int)i + 1, (int)change, (int)closes, (int)doc.lengths[i],
               doc.lines[i]);
    }
    for (int32_t i = 0; i < doc.count; ++i) free(doc.lines[i]);
    free(doc.lines);
    free(doc.lengths);
    return 0;
}
