// What a replaced file keeps of the earlier one (its mode, owner and group, POSIX ACL and the
// user's extended attributes), and the mode a new file or folder gets, given to a temporary file
// before it takes its final name. Nothing here ever lets anyone more into the file than the
// earlier one let in: a group that cannot be kept takes no more than everyone else had.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "platform/TemporaryFiles.h"

namespace replacefile_detail {

namespace {

// The extended attribute that holds a file's access ACL, and a folder's default ACL, in the
// kernel's form (linux/posix_acl_xattr.h): a 4-byte version 2, then entries of a 2-byte tag, a
// 2-byte permission (r 4, w 2, x 1) and a 4-byte id, all little-endian.
const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
enum AclTag : std::uint16_t {
    kUserObj = 0x01,
    kNamedUser = 0x02,
    kGroupObj = 0x04,
    kNamedGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20
};

// An ACL as its extended attribute holds it, with the places of the entries whose permissions
// stand in a mode.
struct Acl {
    std::string bytes;
    std::size_t userObj = 0, groupObj = 0, mask = 0, other = 0;  // offsets; 0 for none
    bool hasMask() const { return mask != 0; }

    unsigned perm(std::size_t at) const { return (unsigned char)bytes[at + 2] & 7u; }
    void setPerm(std::size_t at, unsigned perm)
    {
        bytes[at + 2] = char(perm & 7u);
        bytes[at + 3] = 0;
    }
    // The owning group's bits of the mode that goes with the ACL: the mask where there is one.
    unsigned groupBits() const { return perm(hasMask() ? mask : groupObj); }
};

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, std::size_t size)
{
    std::uint32_t v = 0;
    for (std::size_t i = size; i-- > 0;)
        v = (v << 8) | (unsigned char)bytes[at + i];
    return v;
}

// The ACL of attribute name, as get (getxattr of a path, followed when a link, or fgetxattr of a
// descriptor) gives it; false where there is none, the file system keeps none, or it is not of
// the form above (then it is as good as none: only what the mode says is kept).
template <class Get>
bool readAclBy(Get get, Acl& acl)
{
    std::string bytes(kAclHeader + 32 * kAclEntry, '\0');
    ssize_t got = get(bytes.data(), bytes.size());
    if (got < 0 && errno == ERANGE) {
        got = get(nullptr, 0);
        if (got > 0) {
            bytes.resize(std::size_t(got));
            got = get(bytes.data(), bytes.size());
        }
    }
    if (got < std::ptrdiff_t(kAclHeader) || (std::size_t(got) - kAclHeader) % kAclEntry != 0)
        return false;
    bytes.resize(std::size_t(got));
    if (littleEndian(bytes, 0, 4) != kAclVersion)
        return false;
    acl = Acl{bytes};
    for (std::size_t at = kAclHeader; at < bytes.size(); at += kAclEntry) {
        switch (littleEndian(bytes, at, 2)) {
            case kUserObj:
                acl.userObj = at;
                break;
            case kGroupObj:
                acl.groupObj = at;
                break;
            case kMask:
                acl.mask = at;
                break;
            case kOther:
                acl.other = at;
                break;
            default:
                break;
        }
    }
    return acl.userObj != 0 && acl.groupObj != 0 && acl.other != 0;
}

bool readAcl(const std::string& path, const char* name, Acl& acl)
{
    return readAclBy(
        [&](void* data, std::size_t size) { return ::getxattr(path.c_str(), name, data, size); },
        acl);
}

// The umask of this process, read without changing it (umask(2) can only set it, and another
// thread may be creating a file meanwhile): the "Umask:" line of /proc/self/status, the value of
// the moment; without /proc (a chroot, a minimal container), the one startProgram learned before
// any thread ran (the programs never set it later). Where neither is known (a library user that
// never called startProgram, without /proc), 077: a new file then lets no one else in rather than
// too many.
mode_t currentUmask()
{
    const mode_t fallback = umaskAtStart() >= 0 ? mode_t(umaskAtStart()) : mode_t(077);
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fallback;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0)
        return fallback;
    buffer[got] = '\0';
    const char* line = std::strstr(buffer, "\nUmask:");
    if (!line)
        return fallback;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + 7, &end, 8);
    return end != line + 7 && mask <= 0777 ? mode_t(mask) : fallback;
}

// The user's extended attributes of path ("user.*": what a user sets on a file; those of the
// system and of security modules are not the user's to carry over), as (name, value). Those
// this process may not read are left out.
std::vector<std::pair<std::string, std::string>> userAttributes(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> found;
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0)
        return found;
    std::string names(std::size_t(size), '\0');
    const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
    if (got <= 0)
        return found;
    names.resize(std::size_t(got));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("user.", 0) != 0)
            continue;
        const ssize_t length = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
        if (length < 0)
            continue;
        std::string value(std::size_t(length), '\0');
        const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (read >= 0) {
            value.resize(std::size_t(read));
            found.emplace_back(name, value);
        }
    }
    return found;
}

}  // namespace

namespace {

// The mode a file (a folder) created with 0666 (0777) gets in a folder that has the default ACL
// inherited (found), else less the umask.
mode_t creationMode(bool found, const Acl& inherited, bool isFolder)
{
    const mode_t asked = isFolder ? 0777 : 0666;
    if (!found)
        return asked & ~currentUmask();
    // A folder's default ACL takes the umask's place (acl(5)): the new file's owner, group (or
    // mask) and others get the entries' permissions within the mode asked for.
    const unsigned user = inherited.perm(inherited.userObj) & (asked >> 6);
    const unsigned group = inherited.groupBits() & ((asked >> 3) & 7);
    const unsigned other = inherited.perm(inherited.other) & (asked & 7);
    return mode_t((user << 6) | (group << 3) | other);
}

}  // namespace

mode_t plainCreationMode(const std::string& folder, bool isFolder)
{
    Acl inherited;
    const bool found = readAcl(folder.empty() ? "." : folder, kDefaultAcl, inherited);
    return creationMode(found, inherited, isFolder);
}

mode_t plainCreationModeIn(int folder, bool isFolder)
{
    Acl inherited;
    const bool found = readAclBy(
        [&](void* data, std::size_t size) { return ::fgetxattr(folder, kDefaultAcl, data, size); },
        inherited);
    return creationMode(found, inherited, isFolder);
}

bool keepAttributes(int fd, const std::string& finalPath)
{
    struct stat earlier;
    if (::stat(finalPath.c_str(), &earlier) != 0 || !S_ISREG(earlier.st_mode))
        return ::fchmod(fd, plainCreationMode(folderPart(finalPath), false)) == 0;

    // The user's attributes go on while the file is still this process's own.
    for (const auto& [name, value] : userAttributes(finalPath))
        if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
            // A file system that keeps fewer or smaller attributes: the file is saved without it.
        }

    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if (now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid)
        if (::fchown(fd, earlier.st_uid, earlier.st_gid) != 0 && now.st_gid != earlier.st_gid)
            if (::fchown(fd, uid_t(-1), earlier.st_gid) != 0) {
                // Not a member of that group: the group's bits go below.
            }
    if (::fstat(fd, &now) != 0)
        return false;

    mode_t mode = earlier.st_mode & 07777;
    // Another owner's set-user-id would run the file as this user; another group's bits would
    // let this user's group in where only the earlier group was let in. A group that could not
    // be kept gets no more than everyone else had (and so loses what only the group had: where
    // others had nothing, its bits go, as cp -p drops them).
    if (now.st_uid != earlier.st_uid)
        mode &= ~mode_t(S_ISUID);
    const bool groupKept = now.st_gid == earlier.st_gid;
    const mode_t others = mode & 07;
    if (!groupKept)
        mode = (mode & ~mode_t(S_ISGID | 070)) | (mode & 070 & (others << 3));

    Acl acl;
    if (readAcl(finalPath, kAccessAcl, acl)) {
        // The ACL's entry of the owning group is what the mode's group bits are without a mask.
        if (!groupKept)
            acl.setPerm(acl.groupObj, acl.perm(acl.groupObj) & unsigned(others));
        if (::fsetxattr(fd, kAccessAcl, acl.bytes.data(), acl.bytes.size(), 0) == 0) {
            mode = (mode & ~mode_t(070)) | mode_t(acl.groupBits() << 3);
            return ::fchmod(fd, mode) == 0;
        }
        // Where the ACL cannot go on, the mode alone must let no one in whom the ACL kept out:
        // the owning group gets only what its own entry gave it within the mask.
        unsigned group = acl.perm(acl.groupObj);
        if (acl.hasMask())
            group &= acl.perm(acl.mask);
        mode = (mode & ~mode_t(070)) | mode_t(group << 3);
    }
    // An ACL the folder's default gave the new file would let in whom the earlier file did not.
    if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    return ::fchmod(fd, mode) == 0;
}

}  // namespace replacefile_detail
