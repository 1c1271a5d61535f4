// The processors a process may use under made-up cgroups (POSIX only): a
// /proc and /sys/fs/cgroup in a folder, looked at through
// usable_cores_under.
#include "reindent/platform.h"
#include "scratch.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace platform_test;
namespace platform = reindent::platform;

// A /proc and /sys/fs/cgroup of a made-up machine.
class Cgroups : public Scratch {
protected:
    void put(const std::string &path, const std::string &content)
    {
        const fs::path where = folder_ / path;
        fs::create_directories(where.parent_path());
        write_file(where, content);
    }
    unsigned affinity() { return platform::usable_cores_under(utf8(folder_ / "none")); }
    unsigned cores() { return platform::usable_cores_under(utf8(folder_)); }
};

constexpr const char *v2_mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n";
constexpr const char *v1_mount =
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

TEST_F(Cgroups, QuotasOverTheAffinity)
{
    struct Case {
        const char *what;
        std::string mountinfo;
        const char *cgroup; // /proc/self/cgroup
        std::vector<std::pair<const char *, const char *>> files;
        unsigned quota; // 0: none
    };
    const std::string v2 = v2_mount;
    const std::string v1 = v1_mount;
    const char *v2_group = "0::/user.slice/job\n";
    const char *v2_max = "sys/fs/cgroup/user.slice/job/cpu.max";
    const char *v2_parent_max = "sys/fs/cgroup/user.slice/cpu.max";
    const char *v1_group = "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n";
    const char *v1_quota = "sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us";
    const char *v1_period = "sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us";
    const Case cases[] = {
        {"v2, no quota", v2, v2_group, {{v2_max, "max 100000\n"}}, 0},
        {"v2, one and a half processors, rounded up",
         v2,
         v2_group,
         {{v2_max, "150000 100000\n"}, {v2_parent_max, "max 100000\n"}},
         2},
        {"v2, less than one", v2, v2_group, {{v2_max, "20000 100000\n"}}, 1},
        {"v2, the parent's is lower",
         v2,
         v2_group,
         {{v2_max, "300000 100000\n"}, {v2_parent_max, "100000 100000\n"}},
         1},
        {"v2, the group's is lower",
         v2,
         v2_group,
         {{v2_max, "100000 50000\n"}, {v2_parent_max, "400000 100000\n"}},
         2},
        {"v2, not a number", v2, v2_group, {{v2_max, "lots 100000\n"}}, 0},
        {"v1, no quota", v1, v1_group, {{v1_quota, "-1\n"}, {v1_period, "100000\n"}}, 0},
        {"v1, two processors", v1, v1_group, {{v1_quota, "200000\n"}, {v1_period, "100000\n"}}, 2},
        {"v1, a quarter", v1, v1_group, {{v1_quota, "25000\n"}, {v1_period, "100000\n"}}, 1},
        {"v1 and v2: the lower of the two",
         v2 + v1,
         "4:cpu,cpuacct:/a\n0::/b\n",
         {{"sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "300000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/b/cpu.max", "100000 100000\n"}},
         1},
        // In a container the hierarchy is mounted from the container's own
        // cgroup: /proc/self/cgroup names the full path, the mount holds
        // only what lies under its root.
        {"mounted below its root",
         "40 30 0:26 /kubepods/pod1 /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n",
         "0::/kubepods/pod1/box\n",
         {{"sys/fs/cgroup/box/cpu.max", "100000 100000\n"}},
         1},
        {"a mount point with a space",
         "30 23 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n",
         "0::/g\n",
         {{"sys/fs/my cgroup/g/cpu.max", "100000 100000\n"}},
         1},
    };
    for (const Case &c : cases) {
        fs::remove_all(folder_);
        put("proc/self/mountinfo", c.mountinfo);
        put("proc/self/cgroup", c.cgroup);
        for (const auto &[path, content] : c.files) {
            put(path, content);
        }
        const unsigned expected = c.quota == 0 ? affinity() : std::min(affinity(), c.quota);
        EXPECT_EQ(cores(), expected) << c.what;
    }
}
} // namespace
