// A folder seen through a file system that ignores letter case, as a vfat or
// exFAT mount or an ext4 folder with casefold would show it: each name is
// looked up as given and, when no entry has it exactly, as the one entry that
// matches it in other case. New entries keep the case they were made in. The
// numbers of the folder below are passed through, so two names of one entry
// read as one file (same device and inode).
//
//   oxu_casefold_fs <folder> <mount point>
//
// Runs in the foreground, one request at a time, until it is unmounted or
// sent SIGTERM (then it unmounts); it also ends when the process that started
// it does, so a test that dies leaves no mount behind. Only tests start it.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

static char g_backing[PATH_MAX];

// The path below the backing folder that name reaches: every step that exists
// in any case takes the entry's own name; the rest is kept as given.
static int fold(const char* path, char* out, size_t size)
{
    size_t len = (size_t)snprintf(out, size, "%s", g_backing);
    int existing = 1;
    const char* p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        const char* end = strchr(p, '/');
        size_t step = end ? (size_t)(end - p) : strlen(p);
        if (len + 1 + step + 1 > size || step >= NAME_MAX + 1)
            return -ENAMETOOLONG;
        char name[NAME_MAX + 1];
        memcpy(name, p, step);
        name[step] = '\0';
        out[len] = '/';
        memcpy(out + len + 1, name, step + 1);
        struct stat st;
        if (existing && lstat(out, &st) != 0) {
            existing = 0;
            out[len] = '\0';
            DIR* dir = opendir(out);
            out[len] = '/';
            if (dir) {
                struct dirent* entry;
                while ((entry = readdir(dir)) != NULL) {
                    if (strcasecmp(entry->d_name, name) == 0) {
                        memcpy(out + len + 1, entry->d_name, step + 1);
                        existing = 1;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        len += 1 + step;
        p += step;
    }
    return 0;
}

#define REAL(var, path)                                                                                                \
    char var[PATH_MAX];                                                                                                \
    do {                                                                                                               \
        int folded_ = fold((path), var, sizeof var);                                                                   \
        if (folded_ != 0)                                                                                              \
            return folded_;                                                                                            \
    } while (0)

static int result(int rc)
{
    return rc == -1 ? -errno : 0;
}

// What the caller makes is the caller's, as on a real file system.
static void own(const char* real)
{
    struct fuse_context* caller = fuse_get_context();
    if (lchown(real, caller->uid, caller->gid) != 0) {
        // Left as made: the daemon runs as root, who owns it then.
    }
}

static void* cf_init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void)conn;
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static int cf_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (fi)
        return result(fstat((int)fi->fh, st));
    REAL(real, path);
    return result(lstat(real, st));
}

static int cf_access(const char* path, int mask)
{
    REAL(real, path);
    return result(access(real, mask));
}

static int cf_readlink(const char* path, char* buf, size_t size)
{
    REAL(real, path);
    ssize_t n = readlink(real, buf, size - 1);
    if (n == -1)
        return -errno;
    buf[n] = '\0';
    return 0;
}

static int cf_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    REAL(real, path);
    DIR* dir = opendir(real);
    if (!dir)
        return -errno;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)(DTTOIF(entry->d_type));
        if (filler(buf, entry->d_name, &st, 0, 0))
            break;
    }
    closedir(dir);
    return 0;
}

static int cf_mknod(const char* path, mode_t mode, dev_t rdev)
{
    REAL(real, path);
    int rc = S_ISFIFO(mode) ? mkfifo(real, mode) : mknod(real, mode, rdev);
    if (rc == 0)
        own(real);
    return result(rc);
}

static int cf_mkdir(const char* path, mode_t mode)
{
    REAL(real, path);
    int rc = mkdir(real, mode);
    if (rc == 0)
        own(real);
    return result(rc);
}

static int cf_unlink(const char* path)
{
    REAL(real, path);
    return result(unlink(real));
}

static int cf_rmdir(const char* path)
{
    REAL(real, path);
    return result(rmdir(real));
}

static int cf_symlink(const char* target, const char* path)
{
    REAL(real, path);
    int rc = symlink(target, real);
    if (rc == 0)
        own(real);
    return result(rc);
}

static int cf_rename(const char* from, const char* to, unsigned int flags)
{
    REAL(realFrom, from);
    REAL(realTo, to);
    return result((int)syscall(SYS_renameat2, AT_FDCWD, realFrom, AT_FDCWD, realTo, flags));
}

static int cf_link(const char* from, const char* to)
{
    REAL(realFrom, from);
    REAL(realTo, to);
    return result(link(realFrom, realTo));
}

static int cf_chmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi)
        return result(fchmod((int)fi->fh, mode));
    REAL(real, path);
    return result(chmod(real, mode));
}

static int cf_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (fi)
        return result(fchown((int)fi->fh, uid, gid));
    REAL(real, path);
    return result(lchown(real, uid, gid));
}

static int cf_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi)
        return result(ftruncate((int)fi->fh, size));
    REAL(real, path);
    return result(truncate(real, size));
}

static int cf_utimens(const char* path, const struct timespec ts[2], struct fuse_file_info* fi)
{
    if (fi)
        return result(futimens((int)fi->fh, ts));
    REAL(real, path);
    return result(utimensat(AT_FDCWD, real, ts, AT_SYMLINK_NOFOLLOW));
}

static int cf_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    REAL(real, path);
    int fd = open(real, fi->flags, mode);
    if (fd == -1)
        return -errno;
    own(real);
    fi->fh = (uint64_t)fd;
    return 0;
}

static int cf_open(const char* path, struct fuse_file_info* fi)
{
    REAL(real, path);
    int fd = open(real, fi->flags);
    if (fd == -1)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int cf_read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n == -1 ? -errno : (int)n;
}

static int cf_write(const char* path, const char* buf, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n == -1 ? -errno : (int)n;
}

static int cf_statfs(const char* path, struct statvfs* st)
{
    REAL(real, path);
    return result(statvfs(real, st));
}

static int cf_flush(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    // A close of a copy reports a late write error, as close would.
    int copy = dup((int)fi->fh);
    return copy == -1 ? -errno : result(close(copy));
}

static int cf_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int cf_fsync(const char* path, int dataOnly, struct fuse_file_info* fi)
{
    (void)path;
    return result(dataOnly ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static const struct fuse_operations kOperations = {
    .getattr = cf_getattr,
    .readlink = cf_readlink,
    .mknod = cf_mknod,
    .mkdir = cf_mkdir,
    .unlink = cf_unlink,
    .rmdir = cf_rmdir,
    .symlink = cf_symlink,
    .rename = cf_rename,
    .link = cf_link,
    .chmod = cf_chmod,
    .chown = cf_chown,
    .truncate = cf_truncate,
    .open = cf_open,
    .read = cf_read,
    .write = cf_write,
    .statfs = cf_statfs,
    .flush = cf_flush,
    .release = cf_release,
    .fsync = cf_fsync,
    .readdir = cf_readdir,
    .init = cf_init,
    .access = cf_access,
    .create = cf_create,
    .utimens = cf_utimens,
};

int main(int argc, char* argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <folder> <mount point>\n", argv[0]);
        return 2;
    }
    const pid_t starter = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != starter)
        return 1;
    if (!realpath(argv[1], g_backing)) {
        perror(argv[1]);
        return 1;
    }
    // Modes arrive with the caller's umask already applied.
    umask(0);
    char* args[] = {argv[0], "-f", "-s", "-o", "default_permissions,fsname=oxu_casefold,subtype=casefold", argv[2], NULL};
    return fuse_main(6, args, &kOperations, NULL);
}
