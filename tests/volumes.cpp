#include "volumes.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// Makes one shell word of any text: a quote inside closes the string, adds an escaped quote and
// opens it again, so a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

namespace {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    // The port in the address is 0, so the system picks a free one and getsockname tells which. If
    // any step fails, the result is 0.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (s >= 0) {
        // The socket must be closed before the server starts, or the server could not bind the
        // same port.
        close(s);
    }
    return port;
}

// The sshd of an SFTP volume: keys and a configuration of its own in `scratch`, listening on
// 127.0.0.1 only, for the one key made here. sshfs connects with "$1" as the port file.
const char* const kStartSshd = R"sh(
set -e
s=$3
mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$s/host"
ssh-keygen -q -t ed25519 -N '' -f "$s/user"
cp "$s/user.pub" "$s/authorized_keys"
chmod 600 "$s/authorized_keys"
cat >"$s/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $(cat "$s/port")
HostKey $s/host
AuthorizedKeysFile $s/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
PidFile $s/server.pid
Subsystem sftp internal-sftp
EOF
"$(command -v sshd)" -f "$s/sshd_config" -E "$s/sshd.log"
)sh";

// Waits for the sshd to listen (a deadline of 10 s), then mounts with sshfs, which gives up
// after 10 s as well; with more of sshfs's options in $extra where it is set.
const char* const kMountSshfs = R"sh(
s=$3
i=0
until ssh-keyscan -T 1 -p "$(cat "$s/port")" 127.0.0.1 >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 20 ] || exit 1; sleep 0.5
done
timeout 30 sshfs -p "$(cat "$s/port")" -o IdentityFile="$s/user" -o BatchMode=yes \
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=10 \
  ${extra:-} "root@127.0.0.1:$1" "$2"
)sh";

}  // namespace

bool StillRuns(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return false;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField;
    std::string name;
    std::string state;
    return !(status >> pidField >> name >> state) || state != "Z";
}

std::vector<pid_t> ProcessesHolding(const std::string& path) {
    std::vector<pid_t> holders;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    if (error) {
        return holders;
    }
    // By the names the descriptors' links give, never by a stat through them, which would ask
    // the file system of every file held open on this machine, a hung share's among them. A
    // process that ends meanwhile is passed over.
    namespace fs = std::filesystem;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string name = process->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code gone;
        for (fs::directory_iterator fd(process->path() / "fd", gone); !gone && fd != end;
             fd.increment(gone)) {
            std::error_code unreadable;
            if (fs::read_symlink(fd->path(), unreadable) == target) {
                holders.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return holders;
}

// The redirections belong to the last command of the string, so a list or a script has to come
// wrapped in sh -c to be silent as a whole. With standard input empty, a tool that asks a question
// gets end of file instead of waiting for an answer.
bool Quietly(const std::string& command) {
    return std::system((command + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// Like the other kinds, a static object: MountedVolume keeps a pointer to it after Mount returns,
// and Mount tells the kinds with a server by their address, so a copy would not do. The -F lets
// mkfs work on a plain file, and the loop option lets the kernel mount one.
const VolumeKind& Ext4Kind() {
    static const VolumeKind kind{
        "Ext4", {"mkfs.ext4"}, "e2fsprogs", "mkfs.ext4 -q -F \"$1\"", "mount -o loop \"$1\" \"$2\"",
        "32M",  true};
    return kind;
}

// Without the filetype feature the directory entries hold no type, so a program that lists them
// gets DT_UNKNOWN and has to ask for each file's status.
const VolumeKind& Ext4WithoutTypesKind() {
    static const VolumeKind kind{"Ext4WithoutTypes",
                                 {"mkfs.ext4"},
                                 "e2fsprogs",
                                 "mkfs.ext4 -q -F -O ^filetype \"$1\"",
                                 "mount -o loop \"$1\" \"$2\"",
                                 "32M",
                                 true};
    return kind;
}

const VolumeKind& XfsKind() {
    static const VolumeKind kind{
        "Xfs",  {"mkfs.xfs"}, "xfsprogs", "mkfs.xfs -q -f \"$1\"", "mount -o loop \"$1\" \"$2\"",
        "300M", true};
    return kind;
}

// Inodes of 128 bytes have no room for the extra time fields: stamps are whole seconds, end in
// 2038, and there is no birth time.
const VolumeKind& Ext4SmallInodesKind() {
    static const VolumeKind kind{"Ext4SmallInodes",
                                 {"mkfs.ext4"},
                                 "e2fsprogs",
                                 "mkfs.ext4 -q -F -I 128 \"$1\"",
                                 "mount -o loop \"$1\" \"$2\"",
                                 "32M",
                                 false};
    return kind;
}

// Without bigtime, XFS stamps end in 2038. A mkfs.xfs that does not know the option fails, and
// Mount then reports that the volume could not be made.
const VolumeKind& XfsNoBigtimeKind() {
    static const VolumeKind kind{"XfsNoBigtime",
                                 {"mkfs.xfs"},
                                 "xfsprogs",
                                 "mkfs.xfs -q -f -m bigtime=0 \"$1\"",
                                 "mount -o loop \"$1\" \"$2\"",
                                 "300M",
                                 true};
    return kind;
}

const VolumeKind& BtrfsKind() {
    static const VolumeKind kind{"Btrfs",
                                 {"mkfs.btrfs"},
                                 "btrfs-progs",
                                 "mkfs.btrfs -q -f \"$1\"",
                                 "mount -o loop \"$1\" \"$2\"",
                                 "128M",
                                 true};
    return kind;
}

// Lives in memory and needs no image. The empty size still makes Mount create a directory for
// "$1", which this command does not use.
const VolumeKind& TmpfsKind() {
    static const VolumeKind kind{"Tmpfs", {},   "",   "", "mount -t tmpfs -o size=8M tmpfs \"$2\"",
                                 "",      true, false};
    return kind;
}

// The driver is started on the image file itself, with no loop device between; -F accepts a plain
// file and -f skips the slow full format.
const VolumeKind& NtfsKind() {
    static const VolumeKind kind{"Ntfs",
                                 {"mkntfs", "ntfs-3g"},
                                 "ntfs-3g",
                                 "mkntfs -q -F -f \"$1\"",
                                 "ntfs-3g \"$1\" \"$2\"",
                                 "16M",
                                 true};
    return kind;
}

// The same volume as NtfsKind, but through a loop device, so that the driver is given a block
// device instead of a file.
const VolumeKind& NtfsLoopKind() {
    static const VolumeKind kind{"NtfsLoop",
                                 {"mkntfs", "ntfs-3g"},
                                 "ntfs-3g",
                                 "mkntfs -q -F -f \"$1\"",
                                 "mount -t ntfs-3g -o loop \"$1\" \"$2\"",
                                 "16M",
                                 true};
    return kind;
}

// mount finds the driver through its helper mount.exfat-fuse, which is why that name is among the
// tools. The type exfat would ask for the kernel's own driver instead.
const VolumeKind& ExfatFuseKind() {
    static const VolumeKind kind{"ExfatFuse",
                                 {"mkfs.exfat", "mount.exfat-fuse"},
                                 "exfatprogs exfat-fuse",
                                 "mkfs.exfat \"$1\"",
                                 "mount -t exfat-fuse -o loop \"$1\" \"$2\"",
                                 "32M",
                                 false,
                                 true,
                                 true};
    return kind;
}

// The layers are directories in the scratch directory. The upper and work directories must be on
// one file system, which having the same parent gives them.
const VolumeKind& OverlayKind() {
    static const VolumeKind kind{"Overlay",
                                 {},
                                 "",
                                 "mkdir \"$3/lower\" \"$3/upper\" \"$3/work\"",
                                 "mount -t overlay overlay -o "
                                 "\"lowerdir=$3/lower,upperdir=$3/upper,workdir=$3/work\" \"$2\"",
                                 "",
                                 true};
    return kind;
}

namespace {

// `kind`, served by a server of its own that `make` starts.
VolumeKind Served(VolumeKind kind) {
    kind.served = true;
    return kind;
}

// A kind served by the test's own sshd and mounted by `mount`.
VolumeKind SshfsServed(const char* name, const char* mount) {
    return Served(VolumeKind{name,
                             {"sshfs", "sshd", "ssh-keygen", "ssh-keyscan"},
                             "sshfs openssh-server",
                             kStartSshd,
                             mount,
                             "",
                             false});
}

}  // namespace

const VolumeKind& SshfsKind() {
    static const VolumeKind kind = SshfsServed("Sshfs", kMountSshfs);
    return kind;
}

// The same share without sshfs's own cache of names and stamps (dir_cache=no), so that what
// another program changes on the server shows through the mount at once.
const VolumeKind& SshfsUncachedKind() {
    static const std::string mount = std::string("extra='-o dir_cache=no'\n") + kMountSshfs;
    static const VolumeKind kind = SshfsServed("SshfsUncached", mount.c_str());
    return kind;
}

const VolumeKind& Fuse2fsKind() {
    static const VolumeKind kind{"Fuse2fs",
                                 {"mkfs.ext4", "fuse2fs"},
                                 "e2fsprogs fuse2fs",
                                 "mkfs.ext4 -q -F \"$1\"",
                                 "fuse2fs \"$1\" \"$2\"",
                                 "32M",
                                 true};
    return kind;
}

// As Fuse2fsKind, but the driver is given the bare name volume.img, so the source of the mount is
// a relative path. After the cd, the mount point must be absolute to be found.
const VolumeKind& Fuse2fsRelativeKind() {
    static const VolumeKind kind{
        "Fuse2fsRelative",
        {"mkfs.ext4", "fuse2fs"},
        "e2fsprogs fuse2fs",
        "mkfs.ext4 -q -F \"$1\"",
        "cd \"$(dirname \"$1\")\" && fuse2fs \"$(basename \"$1\")\" \"$2\"",
        "32M",
        true};
    return kind;
}

// Shows the directory "$1" a second time at the mount point; there is nothing to make.
const VolumeKind& BindfsKind() {
    static const VolumeKind kind{"Bindfs", {"bindfs"}, "bindfs", "", "bindfs \"$1\" \"$2\"",
                                 "",       true};
    return kind;
}

const VolumeKind& BindfsOverTypelessExt4Kind() {
    static const VolumeKind kind{"BindfsOverTypelessExt4",
                                 {"mkfs.ext4", "bindfs"},
                                 "e2fsprogs bindfs",
                                 "mkfs.ext4 -q -F -O ^filetype \"$1\" && mkdir \"$3/lower\"",
                                 "mount -o loop \"$1\" \"$3/lower\" && bindfs \"$3/lower\" \"$2\"",
                                 "32M",
                                 true,
                                 true,
                                 false,
                                 "umount \"$3/lower\""};
    return kind;
}

// Two mounts on top of each other: the exFAT driver at "$3/lower" and bindfs over it. The lower
// one is busy while bindfs uses it, so Unmount runs the last command only after the upper mount is
// gone.
const VolumeKind& BindfsOverExfatFuseKind() {
    static const VolumeKind kind{
        "BindfsOverExfatFuse",
        {"mkfs.exfat", "mount.exfat-fuse", "bindfs"},
        "exfatprogs exfat-fuse bindfs",
        "mkfs.exfat \"$1\" && mkdir \"$3/lower\"",
        "mount -t exfat-fuse -o loop \"$1\" \"$3/lower\" && bindfs \"$3/lower\" \"$2\"",
        "32M",
        false,
        true,
        true,
        "umount \"$3/lower\""};
    return kind;
}

// With a write-back of 0s, a closed file is passed on without the usual delay. The empty
// configuration keeps the user's own remotes out, and --daemon returns once the mount is up.
const VolumeKind& RcloneKind() {
    static const VolumeKind kind{"Rclone",
                                 {"rclone"},
                                 "rclone",
                                 "",
                                 "rclone mount --config /dev/null --cache-dir \"$3/cache\" "
                                 "--vfs-cache-mode writes --vfs-write-back 0s --daemon "
                                 "--daemon-timeout 30s \"$1\" \"$2\"",
                                 "",
                                 false};
    return kind;
}

// A WebDAV server of the volume's own (rclone's, on 127.0.0.1 only, serving "$1"), and
// davfs2's configuration for it: no question for a user name, no locks (its cache is davfs2's
// own: its daemon runs as a user of its own, who may not write in the volume's scratch).
const char* const kStartWebdav = R"sh(
set -e
s=$3
printf 'ask_auth 0\nuse_locks 0\n' >"$s/davfs2.conf"
setsid rclone serve webdav --config /dev/null --dir-cache-time 0s --addr "127.0.0.1:$(cat "$s/port")" "$1" \
  </dev/null >"$s/server.log" 2>&1 &
echo $! >"$s/server.pid"
)sh";

// Waits for the server to listen (a deadline of 10 s), then mounts the share with davfs2.
const char* const kMountDavfs = R"sh(
s=$3
i=0
until bash -c "exec 3<>/dev/tcp/127.0.0.1/$(cat "$s/port")" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 20 ] || exit 1; sleep 0.5
done
timeout 30 mount -t davfs -o "conf=$s/davfs2.conf" "http://127.0.0.1:$(cat "$s/port")/" "$2"
)sh";

const VolumeKind& DavfsKind() {
    static const VolumeKind kind = Served({"Davfs",
                                           {"mount.davfs", "rclone", "bash"},
                                           "davfs2 rclone",
                                           kStartWebdav,
                                           kMountDavfs,
                                           "",
                                           false});
    return kind;
}

// Waits for the server to listen (a deadline of 10 s), then mounts the share with rclone's own
// WebDAV client, for a server of no vendor it knows: it keeps no modification time there.
const char* const kMountRcloneWebdav = R"sh(
s=$3
i=0
until bash -c "exec 3<>/dev/tcp/127.0.0.1/$(cat "$s/port")" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 20 ] || exit 1; sleep 0.5
done
rclone mount --config /dev/null --webdav-url "http://127.0.0.1:$(cat "$s/port")" \
  --webdav-vendor other --cache-dir "$s/cache" --vfs-cache-mode writes --vfs-write-back 0s \
  --daemon --daemon-timeout 30s :webdav: "$2"
)sh";

const VolumeKind& RcloneWebdavKind() {
    static const VolumeKind kind = Served({"RcloneWebdav",
                                           {"rclone", "bash"},
                                           "rclone",
                                           kStartWebdav,
                                           kMountRcloneWebdav,
                                           "",
                                           false});
    return kind;
}

namespace {

// An FTP server of the volume's own on 127.0.0.1, serving "$1" for one user who may write.
const char* const kStartFtp = R"sh(
set -e
s=$3
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null
setsid /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$(cat "$s/port")" -w -d "$1" -u user -P secret \
  </dev/null >"$s/server.log" 2>&1 &
echo $! >"$s/server.pid"
)sh";

// An HTTP server of the volume's own on 127.0.0.1, listing and serving "$1".
const char* const kStartHttp = R"sh(
set -e
s=$3
cd "$1"
setsid /usr/bin/python3 -m http.server -b 127.0.0.1 "$(cat "$s/port")" </dev/null >"$s/server.log" 2>&1 &
echo $! >"$s/server.pid"
)sh";

// Waits for the server to listen (a deadline of 10 s), then mounts its remote with rclone, of
// the backend in $backend and with the cache mode in $mode; names and stamps are kept for
// rclone's default time, as a user's mount keeps them.
const char* const kMountRcloneRemote = R"sh(
s=$3
mnt=$2
port=$(cat "$s/port")
i=0
until bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null; do
  i=$((i + 1)); [ $i -lt 20 ] || exit 1; sleep 0.5
done
case $backend in
  sftp) remote=":sftp:$1"
        set -- --sftp-host 127.0.0.1 --sftp-port "$port" --sftp-user root --sftp-key-file "$s/user" ;;
  ftp) remote=:ftp:
       set -- --ftp-host 127.0.0.1 --ftp-port "$port" --ftp-user user --ftp-pass "$(rclone obscure secret)" ;;
  http) remote=:http:
        set -- --http-url "http://127.0.0.1:$port/" ;;
esac
rclone mount --config /dev/null "$@" --cache-dir "$s/cache" --vfs-cache-mode "$mode" \
  --daemon --daemon-timeout 30s "$remote" "$mnt"
)sh";

// The mount command of rclone's `backend` in cache `mode`, kept for the test's run.
const char* RcloneMount(const char* backend, const char* mode) {
    static std::vector<std::string>* const kept = new std::vector<std::string>;
    std::string& mount = kept->emplace_back(std::string("backend=") + backend + "\nmode=" + mode +
                                            "\n" + kMountRcloneRemote);
    return mount.c_str();
}

VolumeKind RcloneSftp(const char* name, const char* mode) {
    return Served({name,
                   {"rclone", "bash", "sshd", "ssh-keygen"},
                   "rclone openssh-server",
                   kStartSshd,
                   RcloneMount("sftp", mode),
                   "",
                   false});
}

}  // namespace

const VolumeKind& RcloneSftpKind() {
    static const VolumeKind kind = RcloneSftp("RcloneSftp", "off");
    return kind;
}

const VolumeKind& RcloneSftpWritesKind() {
    static const VolumeKind kind = RcloneSftp("RcloneSftpWrites", "writes");
    return kind;
}

const VolumeKind& RcloneSftpFullKind() {
    static const VolumeKind kind = RcloneSftp("RcloneSftpFull", "full");
    return kind;
}

const VolumeKind& RcloneFtpKind() {
    static const VolumeKind kind = Served({"RcloneFtp",
                                           {"rclone", "bash", "/usr/bin/python3"},
                                           "rclone python3-pyftpdlib",
                                           kStartFtp,
                                           RcloneMount("ftp", "off"),
                                           "",
                                           false});
    return kind;
}

const VolumeKind& RcloneHttpKind() {
    static const VolumeKind kind = Served({"RcloneHttp",
                                           {"rclone", "bash", "/usr/bin/python3"},
                                           "rclone python3",
                                           kStartHttp,
                                           RcloneMount("http", "off"),
                                           "",
                                           false});
    return kind;
}

MountedVolume::~MountedVolume() {
    if (mounted_) {
        EXPECT_TRUE(Unmount()) << "could not unmount " << mount_;
    }
    if (serving_) {
        // The server is stopped, and awaited (a deadline of 10 s), before its directory (with
        // an sshd's keys) is removed: on its way out it still writes there.
        std::ifstream pidFile(scratch_ + "/server.pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0 && kill(pid, SIGTERM) == 0) {
            for (int i = 0; i < 200 && StillRuns(pid); ++i) {
                usleep(50000);
            }
            EXPECT_FALSE(StillRuns(pid)) << "the server of " << scratch_ << " did not stop";
        }
    }
}

bool MountedVolume::Mount(const VolumeKind& kind, std::string& whyNot) {
    kind_ = &kind;
    if (geteuid() != 0) {
        whyNot = std::string("mounting a ") + kind.name + " volume needs root";
        return false;
    }
    for (const char* tool : kind.tools) {
        if (!Quietly(std::string("command -v ") + tool)) {
            whyNot = std::string(tool) + " is not installed (Debian package " + kind.package + ")";
            return false;
        }
    }
    const bool fuse = std::string(kind.mount).find("fuse") != std::string::npos ||
                      std::string(kind.mount).find("ntfs-3g") != std::string::npos ||
                      std::string(kind.mount).find("sshfs") != std::string::npos ||
                      std::string(kind.mount).find("bindfs") != std::string::npos ||
                      std::string(kind.mount).find("rclone") != std::string::npos ||
                      std::string(kind.mount).find("davfs") != std::string::npos;
    if (fuse && access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot = "no usable /dev/fuse on this machine";
        return false;
    }
    image_ = work_ / (kind.size[0] != '\0' ? "volume.img" : "served");
    mount_ = work_ / "mnt";
    scratch_ = work_ / "scratch";
    if (mkdir(mount_.c_str(), 0755) != 0 || mkdir(scratch_.c_str(), 0700) != 0) {
        whyNot = "could not make the mount point";
        return false;
    }
    if (kind.size[0] != '\0' &&
        !Quietly("truncate -s " + std::string(kind.size) + " " + Quoted(image_))) {
        whyNot = "could not make the image";
        return false;
    }
    if (kind.size[0] == '\0' && mkdir(image_.c_str(), 0755) != 0) {
        whyNot = "could not make the served directory";
        return false;
    }
    const std::string args =
        " sh " + Quoted(image_) + " " + Quoted(mount_) + " " + Quoted(scratch_);
    if (kind.served) {
        std::ofstream(scratch_ + "/port") << FreePort() << "\n";
        serving_ = true;
    }
    if (kind.make[0] != '\0' && !Quietly("sh -c " + Quoted(kind.make) + args)) {
        whyNot = std::string("could not make the ") + kind.name + " volume";
        return false;
    }
    if (!Quietly("sh -c " + Quoted(kind.mount) + args)) {
        whyNot = std::string("could not mount the ") + kind.name +
                 " volume here (no loop device, no kernel support, or not allowed)";
        return false;
    }
    mounted_ = true;
    drivers_ = DriversOfTheImage();
    return true;
}

std::vector<pid_t> MountedVolume::DriversOfTheImage() const {
    return kind_->size[0] != '\0' ? ProcessesHolding(image_) : std::vector<pid_t>{};
}

bool MountedVolume::Unmount() {
    // A FUSE daemon may still be busy with the last request for a moment (a deadline of 5 s).
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (Quietly("umount " + Quoted(mount_))) {
            mounted_ = false;
            break;
        }
        usleep(100000);
    }
    if (mounted_) {
        return false;
    }
    // A driver in user space that serves an image it opened (fuse2fs) is not waited for by the
    // kernel's unmount of a `fuse` mount: it learns of it only afterwards, and writes what it
    // still holds (the inodes with the stamps set since its last flush) to the image as it
    // exits. Until then the image is not what the file system stored: a deadline of 10 s.
    for (const pid_t driver : drivers_) {
        for (int i = 0; i < 200 && StillRuns(driver); ++i) {
            usleep(50000);
        }
        if (StillRuns(driver)) {
            return false;
        }
    }
    drivers_.clear();
    if (kind_->unmountBelow[0] == '\0') {
        return true;
    }
    const std::string args =
        " sh " + Quoted(image_) + " " + Quoted(mount_) + " " + Quoted(scratch_);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (Quietly("sh -c " + Quoted(kind_->unmountBelow) + args)) {
            return true;
        }
        usleep(100000);
    }
    return false;
}

bool MountedVolume::Remount() {
    if (mounted_ && !kind_->persistent) {
        return true;
    }
    if (!mounted_ || !Unmount()) {
        return false;
    }
    const std::string args =
        " sh " + Quoted(image_) + " " + Quoted(mount_) + " " + Quoted(scratch_);
    // A mount that fails at first is tried again, for a driver or a loop device that has not
    // yet let go of what the old mount used: a deadline of 10 s.
    for (int attempt = 0; attempt < 50 && !mounted_; ++attempt) {
        mounted_ = Quietly("sh -c " + Quoted(kind_->mount) + args);
        if (!mounted_) {
            usleep(200000);
        }
    }
    if (mounted_) {
        drivers_ = DriversOfTheImage();
    }
    return mounted_;
}
