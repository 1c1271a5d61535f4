// sqlgen: writes block-structured SQL procedure files for throughput runs.
//
//   sqlgen [--messy] [--seed N] SIZE FILE
//   sqlgen [--messy] [--seed N] --files COUNT SIZE FOLDER
//
// SIZE is in bytes, with an optional suffix k, M or G (powers of 1000); the
// output is whole procedures, so it ends at the first procedure boundary at
// or past SIZE.  With --files, COUNT files of SIZE bytes each are written to
// FOLDER (created if missing) as proc-0000.sql, proc-0001.sql, ...; file i
// is generated with seed N + i.
//
// Every procedure starts flush left after an empty line, and an ELSEIF line
// or a CASE block (which move the code after them by a step when
// re-indented) is rare, so re-indented widths stay bounded however large the
// file.  Without --messy every line is flush left; with --messy lines get
// random leading spaces and tabs, except the first line of each procedure.
// The text is the same with and without --messy for the same seed, so both
// re-indent to the same output.  The output depends only on the arguments.
// Each file is written in writes of 8 MiB (write_size).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// splitmix64: small, fast and the same on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next()
    {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

    // A number in [0, bound).
    unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }

    // True with probability percent / 100.
    bool chance(unsigned percent) { return below(100) < percent; }

    template <std::size_t N> const char *pick(const char *const (&words)[N])
    {
        return words[below(N)];
    }

private:
    uint64_t state_;
};

constexpr const char *tables[] = {"orders",   "customers", "accounts", "invoices", "shipments",
                                  "payments", "audit_log", "stock",    "prices",   "staging"};
constexpr const char *columns[] = {"id",      "amount",   "status", "placed_at", "customer_id",
                                   "balance", "quantity", "price",  "batch_id",  "region"};
constexpr const char *variables[] = {"v_total", "v_count", "v_amount", "v_level",
                                     "v_batch", "v_done",  "v_limit",  "v_rate"};
constexpr const char *conditions[] = {
    "v_total > 10000",  "v_count < p_days",
    "v_done = 0",       "MOD(v_count, 7) = 0",
    "p_id IS NOT NULL", "v_amount BETWEEN 10 AND 500",
    "v_level <> 3",     "EXISTS (SELECT 1 FROM staging WHERE batch_id = v_batch)"};
constexpr const char *comments[] = {"-- recompute the running total", "-- skip customers on hold",
                                    "-- the batch is closed once every row is booked",
                                    "-- keep the audit trail in step"};

// Builds one file: the text of each line, then its leading white space
// (chosen by a second generator, so the text is the same in both styles).
class Writer {
public:
    Writer(uint64_t seed, bool messy) : text_(seed), white_(seed ^ 0x5eed5eed5eedu), messy_(messy)
    {
    }

    void procedure(uint64_t number)
    {
        line_at_column_0("CREATE PROCEDURE proc_" + std::to_string(number) +
                         "(IN p_id INT, IN p_days INT)");
        line("LANGUAGE SQL");
        line("BEGIN");
        for (unsigned i = 0, n = 2 + text_.below(3); i < n; ++i) {
            line(std::string("DECLARE ") + text_.pick(variables) + " INT DEFAULT 0;");
        }
        body(1);
        line("END");
        out_ += '\n';
    }

    std::string &out() { return out_; }

private:
    void body(unsigned depth)
    {
        for (unsigned i = 0, n = 2 + text_.below(5); i < n; ++i) {
            if (depth < 5 && text_.chance(30)) {
                compound(depth);
            } else {
                statement();
            }
        }
    }

    void compound(unsigned depth)
    {
        const unsigned kind = text_.below(100);
        if (kind < 40) {
            line(std::string("IF ") + text_.pick(conditions) + " THEN");
            body(depth + 1);
            if (text_.chance(2)) {
                line(std::string("ELSEIF ") + text_.pick(conditions) + " THEN");
                body(depth + 1);
            }
            if (text_.chance(40)) {
                line("ELSE");
                body(depth + 1);
            }
            line("END IF;");
        } else if (kind < 65) {
            line(std::string("WHILE ") + text_.pick(conditions) + " LOOP");
            body(depth + 1);
            line("END LOOP;");
        } else if (kind < 85) {
            line(std::string("FOR r AS c_") + text_.pick(tables) + " CURSOR FOR SELECT " +
                 text_.pick(columns) + ", " + text_.pick(columns) + " FROM " + text_.pick(tables) +
                 " DO");
            body(depth + 1);
            line("END FOR;");
        } else if (kind < 98) {
            line("BEGIN");
            body(depth + 1);
            line("END");
        } else {
            line(std::string("CASE ") + text_.pick(variables));
            for (unsigned i = 0, n = 1 + text_.below(3); i < n; ++i) {
                line("WHEN " + std::to_string(i + 1) + " THEN");
                body(depth + 1);
            }
            line("ELSE");
            body(depth + 1);
            line("END CASE;");
        }
    }

    void statement()
    {
        const unsigned kind = text_.below(1000);
        const std::string v = text_.pick(variables);
        const std::string t = text_.pick(tables);
        const std::string c = text_.pick(columns);
        if (kind < 250) {
            line("SET " + v + " = " + v + " + " + std::to_string(text_.below(100)) + ";");
        } else if (kind < 400) {
            line("CALL log_event(p_id, '" + t + "', " + v + ");");
        } else if (kind < 550) {
            line("SELECT COUNT(*) INTO " + v + " FROM " + t + " WHERE " + c + " = p_id;");
        } else if (kind < 650) {
            line("UPDATE " + t + " SET " + c + " = " + c + " - " + v + " WHERE id = p_id;");
        } else if (kind < 730) {
            line("INSERT INTO audit_log (event, at) VALUES ('" + t + "', CURRENT TIMESTAMP);");
        } else if (kind < 800) {
            line("DELETE FROM " + t + " WHERE batch_id = " + v + ";");
        } else if (kind < 900) {
            line("SELECT id, " + c + ", placed_at");
            line("FROM " + t);
            line("WHERE status = 'OPEN'");
            line("AND placed_at < CURRENT DATE - p_days DAYS;");
        } else if (kind < 960) {
            line(text_.pick(comments));
        } else if (kind < 999) {
            line(long_select(200));
        } else {
            line(long_select(2000));
        }
    }

    // A SELECT of about `size` bytes on one line.
    std::string long_select(std::size_t size)
    {
        std::string s = "SELECT ";
        while (s.size() < size) {
            s += std::string(text_.pick(tables)) + "." + text_.pick(columns) + ", ";
        }
        s +=
            "p_id INTO " + std::string(text_.pick(variables)) + " FROM " + text_.pick(tables) + ";";
        return s;
    }

    void line(const std::string &text)
    {
        if (messy_) {
            // Nothing, a few spaces, a tab or a mix: what hand edits leave.
            const unsigned kind = white_.below(10);
            if (kind >= 3 && kind < 8) {
                out_.append(white_.below(13), ' ');
            } else if (kind == 8) {
                out_.append(1 + white_.below(2), '\t');
            } else if (kind == 9) {
                out_.append(white_.below(4), ' ');
                out_ += '\t';
                out_.append(white_.below(4), ' ');
            }
        }
        out_ += text;
        // Now and then trailing white space, the same in both styles.
        if (text_.chance(3)) {
            out_ += "  ";
        }
        out_ += '\n';
    }

    void line_at_column_0(const std::string &text)
    {
        out_ += text;
        out_ += '\n';
    }

    Random text_;
    Random white_;
    bool messy_;
    std::string out_;
};

bool parse_size(const char *text, uint64_t &size)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || value == 0) {
        return false;
    }
    uint64_t scale = 1;
    if (*end == 'k') {
        scale = 1000;
        ++end;
    } else if (*end == 'M') {
        scale = 1000 * 1000;
        ++end;
    } else if (*end == 'G') {
        scale = 1000 * 1000 * 1000;
        ++end;
    }
    if (*end != '\0') {
        return false;
    }
    size = value * scale;
    return true;
}

// Files are written in writes of this size at offsets that are multiples of
// it (the last write shorter): the page cache keeps a file written in large
// writes in large pages, which a file written in many small writes does not
// get, and reading it back (wc -l, sqlindent) differs by 2-3x between the two.
constexpr std::size_t write_size = 8u << 20;

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_file(const std::string &path, uint64_t size, uint64_t seed, bool messy)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "sqlgen: %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    Writer writer(seed, messy);
    uint64_t generated = 0;
    uint64_t number = 0;
    bool ok = true;
    std::string &out = writer.out();
    out.reserve(write_size + (64u << 10));
    while (ok && generated < size) {
        const std::size_t before = out.size();
        writer.procedure(number++);
        generated += out.size() - before;
        if (out.size() >= write_size) {
            ok = write_all(fd, out.data(), write_size);
            out.erase(0, write_size);
        }
    }
    ok = ok && write_all(fd, out.data(), out.size());
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        std::fprintf(stderr, "sqlgen: %s: %s\n", path.c_str(), std::strerror(errno));
    }
    return ok;
}

int usage()
{
    std::fputs("usage: sqlgen [--messy] [--seed N] SIZE FILE\n"
               "       sqlgen [--messy] [--seed N] --files COUNT SIZE FOLDER\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool messy = false;
    uint64_t seed = 1;
    uint64_t files = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const std::string_view option = argv[i];
        if (option == "--messy") {
            messy = true;
        } else if (option == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (option == "--files" && i + 1 < argc) {
            if (!parse_size(argv[++i], files)) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    uint64_t size = 0;
    if (argc - i != 2 || !parse_size(argv[i], size)) {
        return usage();
    }
    const std::string path = argv[i + 1];
    if (files == 0) {
        return write_file(path, size, seed, messy) ? 0 : 1;
    }
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "sqlgen: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    for (uint64_t k = 0; k < files; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/proc-%04llu.sql", static_cast<unsigned long long>(k));
        if (!write_file(path + name, size, seed + k, messy)) {
            return 1;
        }
    }
    return 0;
}
