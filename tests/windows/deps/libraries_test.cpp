// The Windows tools' libraries, as built from Debian's source packages
// (cmake/windows-deps/build.sh), linked statically and used for real:
// libeditorconfig (with PCRE2 matching the section names) reads an
// .editorconfig, and RapidJSON parses and writes a message.
//
// usage: windows_libraries_test FOLDER   (a folder it may write in)
#include <editorconfig/editorconfig.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// Grows with each failed check and decides the exit status at the end of main.
int failures = 0;

// A failed check is printed and counted but does not stop the run, so one run reports on both
// libraries.
void check(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

// The properties libeditorconfig finds for `path`.
std::map<std::string, std::string> properties_of(const std::string &path)
{
    std::map<std::string, std::string> found;
    editorconfig_handle handle = editorconfig_handle_init();
    const int status = editorconfig_parse(path.c_str(), handle);
    // After a failed parse the message is printed and the map stays empty, so a later look-up of a
    // property finds nothing.
    if (status != 0) {
        std::printf("editorconfig_parse(%s): %s\n", path.c_str(),
                    editorconfig_get_error_msg(status));
    } else {
        for (int k = 0; k < editorconfig_handle_get_name_value_count(handle); ++k) {
            const char *name = nullptr;
            const char *value = nullptr;
            editorconfig_handle_get_name_value(handle, k, &name, &value);
            // The map keeps its own copies of both strings, so the result stays valid once the
            // handle is destroyed below.
            found[name] = value;
        }
    }
    editorconfig_handle_destroy(handle);
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: windows_libraries_test FOLDER\n");
        return 2;
    }
    namespace fs = std::filesystem;
    // The test works in a subfolder of its own, because that folder is removed whole before and
    // after; other contents of FOLDER stay untouched.
    const fs::path folder = fs::absolute(argv[1]) / "editorconfig";
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is parsed. "root = true" ends the search upwards, which keeps an .editorconfig above FOLDER
    // out of the results. For sub/proc.sql two sections match and the later one wins: indent_style
    // goes from tab to space, while indent_size stays 3.
    std::ofstream(folder / ".editorconfig") << "root = true\n"
                                               "[*.{sql,pls}]\n"
                                               "indent_style = tab\n"
                                               "indent_size = 3\n"
                                               "[sub/**.sql]\n"
                                               "indent_style = space\n"
                                               "[*.txt]\n"
                                               "indent_size = 8\n";
    // libeditorconfig wants an absolute path; on Windows with backslashes.
    const auto props = properties_of((folder / "sub" / "proc.sql").make_preferred().string());
    // A missing property reads as "(none)", so its check fails with a readable message.
    const auto get = [&](const char *name) {
        const auto it = props.find(name);
        return it == props.end() ? std::string("(none)") : it->second;
    };
    check(get("indent_size") == "3", "indent_size from [*.{sql,pls}]: " + get("indent_size"));
    check(get("indent_style") == "space", "indent_style from [sub/**.sql]: " + get("indent_style"));
    // The file never sets tab_width; the library fills it in from indent_size.
    check(get("tab_width") == "3", "tab_width follows indent_size: " + get("tab_width"));
    // Neither proc.sql nor notes.md is ever created: sections are matched against the path alone.
    const auto other = properties_of((folder / "notes.md").make_preferred().string());
    check(other.empty(), "no section matches notes.md");

    rapidjson::Document message;
    message.Parse(R"({"jsonrpc":"2.0","id":7,"method":"textDocument/formatting"})");
    // The id is read only after a successful parse, since indexing a document that is not an
    // object would trip RapidJSON's assertion.
    check(!message.HasParseError() && message["id"].GetInt() == 7, "RapidJSON parses");
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    message.Accept(writer);
    // The plain Writer adds no white space and members keep their parsed order, so the output
    // equals the input byte for byte.
    check(std::string(text.GetString()) ==
              R"({"jsonrpc":"2.0","id":7,"method":"textDocument/formatting"})",
          "RapidJSON writes");

    fs::remove_all(folder);
    std::printf("libraries: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
