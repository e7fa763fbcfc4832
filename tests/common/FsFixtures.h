// A small tmpfs mounted for a test, so that writes run out of room as on a full disk.
// Mounting needs the rights to do so; without them ok() is false and the test skips.
#ifndef KAVRO_TESTS_FSFIXTURES_H
#define KAVRO_TESTS_FSFIXTURES_H

#include <cstddef>
#include <string>

namespace fsfix {

class SmallTmpfs {
public:
    explicit SmallTmpfs(size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& dir() const { return m_dir; }
    // Removes every file, so the next conversion starts with the whole room.
    void Empty();

private:
    std::string m_dir;
    bool m_mounted = false;
};

}  // namespace fsfix

#define SKIP_WITHOUT_TMPFS(fs) \
  do { if (!(fs).ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs the rights to mount)"; } while (0)

#endif
