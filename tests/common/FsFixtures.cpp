/*
 * Mounts a size-limited tmpfs on a directory it creates, records whether that worked, and on
 * destruction detaches the mount, if there is one, before removing the directory.
 */
#include "FsFixtures.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"

namespace fsfix {

SmallTmpfs::SmallTmpfs(size_t bytes) : m_dir(testutil::TempPath("_tmpfs"))
{
    if (::mkdir(m_dir.c_str(), 0755) != 0) {
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs()
{
    if (m_mounted) {
        ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    ::rmdir(m_dir.c_str());
}

void SmallTmpfs::Empty()
{
    if (m_mounted) {
        // The minimum depth spares the mount point itself.
        testutil::Run("find '" + m_dir + "' -mindepth 1 -delete");
    }
}

}  // namespace fsfix
