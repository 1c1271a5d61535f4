// The language server's document store against a flat string, with blocks
// small enough that edits cut, join and merge many of them; and the
// conversion of positions between code units and bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "locations.h"

namespace {

using sqlindent_lsp::byte_offset;
using sqlindent_lsp::Document;
using sqlindent_lsp::Encoding;
using sqlindent_lsp::Point;
using sqlindent_lsp::unit_offset;

// Line starts of a flat text, lines split as LSP splits them: at LF, CRLF
// and a lone CR.
std::vector<std::size_t> starts(const std::string &text)
{
    std::vector<std::size_t> at{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            at.push_back(i + 1);
        }
    }
    return at;
}

// Line n of a flat text without its LF, CRLF or CR.
std::string line_of(const std::string &text, std::size_t n)
{
    const std::vector<std::size_t> at = starts(text);
    const std::string rest = text.substr(at[n]);
    return rest.substr(0, rest.find_first_of("\r\n"));
}

// The text as the engine is to read it: each lone CR an LF.
std::string as_read(std::string text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
            text[i] = '\n';
        }
    }
    return text;
}

std::string read_all_from(const Document &doc, uint64_t line)
{
    Document::Cursor cursor = doc.cursor_at(line);
    std::string all;
    char buffer[7]; // small reads cross blocks
    for (std::size_t n; (n = doc.read(cursor, buffer, sizeof buffer)) > 0;) {
        all.append(buffer, n);
    }
    return all;
}

void expect_same(const Document &doc, const std::string &model)
{
    ASSERT_EQ(doc.text(), model);
    const std::vector<std::size_t> at = starts(model);
    ASSERT_EQ(doc.line_count(), at.size());
    for (std::size_t n = 0; n < at.size(); ++n) {
        ASSERT_EQ(doc.line(n), line_of(model, n)) << "line " << n;
    }
    // The line the first lone CR ends: the line it stands in.
    uint64_t lone = Document::no_line;
    for (std::size_t i = 0; i < model.size() && lone == Document::no_line; ++i) {
        if (model[i] == '\r' && (i + 1 == model.size() || model[i + 1] != '\n')) {
            lone =
                static_cast<uint64_t>(std::upper_bound(at.begin(), at.end(), i) - at.begin()) - 1;
        }
    }
    ASSERT_EQ(doc.first_lone_cr_line(), lone);
}

TEST(Document, RandomEditsMatchAFlatString)
{
    const char *pieces[] = {"begin", "end if;", "\n", "\r\n", "\r",  "  ",
                            "\t",    "é",       "中", "😀",    "x;\n"};
    std::mt19937 random(16);
    const auto pick_text = [&](unsigned most) {
        std::string text;
        for (unsigned i = random() % (most + 1); i > 0; --i) {
            text += pieces[random() % std::size(pieces)];
        }
        return text;
    };
    for (const std::size_t block : {1u, 16u, 64u, 4096u}) {
        std::string model = pick_text(400);
        Document doc(model, block);
        expect_same(doc, model);
        for (int step = 0; step < 600; ++step) {
            const std::vector<std::size_t> at = starts(model);
            const std::size_t from_line = random() % at.size();
            // Mostly short spans; now and then most of the text.
            const std::size_t to_line =
                std::min(at.size() - 1, from_line + (step % 50 == 0 ? at.size() : random() % 4));
            const std::size_t from_byte = random() % (line_of(model, from_line).size() + 1);
            std::size_t to_byte = random() % (line_of(model, to_line).size() + 1);
            if (to_line == from_line && to_byte < from_byte) {
                to_byte = from_byte;
            }
            const std::string text = pick_text(step % 25 == 0 ? 200 : 4);
            ASSERT_TRUE(doc.replace({from_line, from_byte}, {to_line, to_byte}, text));
            model.replace(at[from_line] + from_byte,
                          at[to_line] + to_byte - (at[from_line] + from_byte), text);
            if (step % 20 == 0) {
                expect_same(doc, model);
                const std::size_t n = random() % doc.line_count();
                ASSERT_EQ(read_all_from(doc, n), as_read(model.substr(starts(model)[n])));
            } else {
                ASSERT_EQ(doc.text(), model);
            }
        }
        expect_same(doc, model);
        doc.assign("");
        expect_same(doc, "");
    }
}

TEST(Document, ChangesThatDoNotApplyLeaveTheText)
{
    const std::string text = "begin\r\n  x;\nend";
    Document doc(text, 4);
    const std::vector<std::pair<Point, Point>> refused = {
        {{3, 0}, {3, 0}},                   // a line past the last
        {{0, 0}, {3, 0}}, {{0, 6}, {0, 6}}, // past the line's end (the CR is not in it)
        {{2, 4}, {2, 4}}, {{1, 2}, {1, 1}}, // ends before it starts
        {{2, 0}, {1, 0}},
    };
    for (const auto &[from, to] : refused) {
        EXPECT_FALSE(doc.replace(from, to, "y")) << from.line << ':' << from.byte;
        expect_same(doc, text);
    }
    // The line end of a CRLF line goes whole.
    ASSERT_TRUE(doc.replace({0, 5}, {1, 0}, ""));
    expect_same(doc, "begin  x;\nend");
}

TEST(Document, LoneCarriageReturnsEndLines)
{
    for (const std::size_t block : {1u, 4096u}) {
        Document doc("a\rb\r\nc\r", block);
        expect_same(doc, "a\rb\r\nc\r");
        EXPECT_EQ(doc.line_count(), 4u);
        EXPECT_EQ(read_all_from(doc, 0), "a\nb\r\nc\n");
        // An LF put after a lone CR makes one CRLF of them: a line less.
        ASSERT_TRUE(doc.replace({1, 0}, {1, 0}, "\n"));
        expect_same(doc, "a\r\nb\r\nc\r");
        EXPECT_EQ(doc.line_count(), 4u);
        ASSERT_TRUE(doc.replace({2, 1}, {3, 0}, "\r"));
        expect_same(doc, "a\r\nb\r\nc\r");
        ASSERT_TRUE(doc.replace({0, 1}, {1, 0}, "\r\r"));
        expect_same(doc, "a\r\rb\r\nc\r");
        EXPECT_EQ(doc.line(1), "");
        EXPECT_EQ(read_all_from(doc, 1), "\nb\r\nc\n");
    }
}

TEST(Positions, CodeUnitsAndBytesInEachEncoding)
{
    // a (1 byte), é (2), 中 (3), 😀 (4 bytes, two UTF-16 units), b.
    const std::string line = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"
                             "b";
    struct Case {
        Encoding encoding;
        std::vector<std::pair<uint64_t, std::size_t>> units_to_bytes;
    };
    const Case cases[] = {
        {Encoding::utf16, {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 6}, {5, 10}, {6, 11}, {99, 11}}},
        {Encoding::utf32, {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 11}, {99, 11}}},
        // Inside a character: its start.
        {Encoding::utf8, {{1, 1}, {2, 1}, {3, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {12, 11}}},
    };
    for (const Case &c : cases) {
        for (const auto &[units, bytes] : c.units_to_bytes) {
            EXPECT_EQ(byte_offset(line, units, c.encoding), bytes)
                << static_cast<int>(c.encoding) << ' ' << units;
        }
    }
    EXPECT_EQ(unit_offset(line, line.size(), Encoding::utf16), 6u);
    EXPECT_EQ(unit_offset(line, line.size(), Encoding::utf32), 5u);
    EXPECT_EQ(unit_offset(line, line.size(), Encoding::utf8), 11u);
    // A byte that starts no valid sequence is one character of one unit.
    const std::string broken = "\xE4\xB8x\xFF";
    EXPECT_EQ(byte_offset(broken, 2, Encoding::utf16), 2u);
    EXPECT_EQ(unit_offset(broken, broken.size(), Encoding::utf32), 4u);
}

// The file a file: URI names, as each platform's server opens it: the path
// that its .editorconfig files are looked up from.
TEST(FilePaths, EachPlatformsFormOfAFileUri)
{
    using sqlindent_lsp::file_path;
    using sqlindent_lsp::PathStyle;
    struct Case {
        std::string_view uri;
        std::string_view posix;
        std::string_view windows;
    };
    const Case cases[] = {
        {"file:///home/a/x.sql", "/home/a/x.sql", "\\home\\a\\x.sql"},
        {"file:///a%20b.sql", "/a b.sql", "\\a b.sql"},
        {"file://localhost/a.sql", "/a.sql", "\\a.sql"},
        // VS Code writes the drive's colon escaped and its letter in lower case.
        {"file:///c%3A/Users/x.sql", "/c:/Users/x.sql", "c:\\Users\\x.sql"},
        {"file:///C:/Users/x.sql", "/C:/Users/x.sql", "C:\\Users\\x.sql"},
        {"file://localhost/d%3a/x.sql", "/d:/x.sql", "d:\\x.sql"},
        // An authority names a server: a UNC path on Windows.
        {"file://server/share/dir/x.sql", "/share/dir/x.sql", "\\\\server\\share\\dir\\x.sql"},
        {"file:///c%3A/x.sql?query#part", "/c:/x.sql", "c:\\x.sql"},
        // Not a drive: a folder named "c:x" under the root, or a short path.
        {"file:///c%3Ax.sql", "/c:x.sql", "\\c:x.sql"},
        {"file:///c", "/c", "\\c"},
        {"untitled:Untitled-1", "", ""},
        {"file:", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(file_path(c.uri, PathStyle::posix), c.posix) << c.uri;
        EXPECT_EQ(file_path(c.uri, PathStyle::windows), c.windows) << c.uri;
    }
}

} // namespace
