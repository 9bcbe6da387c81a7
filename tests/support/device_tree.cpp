// Device-tree builders over plain files and the simulator's control library.
#include "device_tree.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "korv/simctl.h"
#include "korvtest.h"

namespace korvtest {

namespace {

namespace ctl = korvsim::ctl;

// Creates the parent directory first, except when the path has no slash or its only slash is the
// leading one, as in "/x", where the parent is the root. The file is opened in binary mode and
// truncated, so a rewrite replaces all earlier bytes.
void put_file(const std::string &path, const void *data, size_t size)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        make_dirs(path.substr(0, slash));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    // With size 0 nothing is written and n stays 0, so an empty file passes the check below.
    size_t n = size ? fwrite(data, 1, size, f) : 0;
    // fclose is evaluated before the length test, so the file is closed even when fwrite wrote
    // fewer bytes than asked.
    bool ok = fclose(f) == 0 && n == size;
    if (!ok)
        throw std::runtime_error("short write of " + path);
}

void put_text(const std::string &path, const std::string &text)
{
    put_file(path, text.data(), text.size());
}

void require(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// What a window of a new chip holds first: the next bytes of an image, or a table's bytes.
std::function<void(uint32_t, uint8_t *, size_t)> streamed(ImageStream *image)
{
    // The lambda holds a raw pointer to the stream, so the stream must stay at the same address
    // for as long as the window can ask for bytes.
    return [image](uint32_t offset, uint8_t *bytes, size_t count) {
        // An ImageStream can only move forward. Bytes asked at any offset other than its current
        // position would not be the bytes image_bytes gives there, so such a request throws.
        require(offset == image->position(), "image bytes asked out of order");
        image->next(bytes, count);
    };
}

std::function<void(uint32_t, uint8_t *, size_t)> copied(const std::vector<uint8_t> *table)
{
    // Copies count bytes starting at offset. The caller must keep offset + count within the table,
    // and the table must outlive the window.
    return [table](uint32_t offset, uint8_t *bytes, size_t count) { memcpy(bytes, table->data() + offset, count); };
}

}  // namespace

// Keys come out in std::map order, which is sorted, and values are written as they are. For
// example, {"b","2"},{"a","1"} becomes a="1" then b="2".
void write_key_values(const std::string &path, const std::map<std::string, std::string> &pairs)
{
    std::string text;
    for (const auto &[key, value] : pairs)
        text += key + "=\"" + value + "\"\n";
    put_text(path, text);
}

void install_identity(const Identity &id)
{
    write_key_values("/etc.defaults/VERSION", {{"unique", id.unique},
                                               {"majorversion", id.majorversion},
                                               {"minorversion", id.minorversion},
                                               {"buildphase", id.buildphase},
                                               {"buildnumber", id.buildnumber}});
    // emplace leaves an existing key alone, so a "unique" already in defaults wins over id.unique
    // in korvinfo.conf. VERSION always gets id.unique.
    auto defaults = id.defaults;
    defaults.emplace("unique", id.unique);
    write_key_values("/etc.defaults/korvinfo.conf", defaults);
    write_key_values("/etc/korvinfo.conf", id.settings);
}

void set_installer(bool installer)
{
    // rmdir removes "/initrd" only when it is an empty directory, and unlink removes it when it is
    // a file or link. Failures of either call are ignored, so "/initrd" is left absent when it was
    // absent already.
    if (installer) {
        rmdir("/initrd");
        unlink("/initrd");
    } else {
        make_dirs("/initrd");
    }
}

void set_hw_version(const std::string &line)
{
    put_text("/proc/sys/kernel/korv_hw_version", line);
}

void set_junior_hw(bool junior)
{
    set_hw_version(junior ? "VMH-110-j\n" : "VMH-410\n");
}

void set_kernel(const KernelSettings &settings)
{
    // Only the flag word is optional: nullopt is passed through to the simulator as it stands.
    ctl::set_flag_word(settings.flag_word);
    ctl::set_syscall405(settings.syscall405);
    ctl::set_uptime(settings.uptime);
}

std::vector<PartitionSpec> redboot_layout(bool junior)
{
    // Entries are in address order, not device order. "RedBoot" has a gap of one block below it,
    // so the junior chip is 1+4+11+13+1+1+1 = 32 blocks, which is 0x200000 bytes at 64 KiB.
    if (junior) {
        // With 64 KiB blocks: the flash directory that the device's boot loader writes.
        return {
            {"zImage", 1, 13, 0xC5EDA},
            {"vendor", 3, 1, 0x10000},
            {"RedBoot Config", 4, 1, 0x10000},
            {"RedBoot", 0, 4, 0x3A448, 1},
            {"rd.gz", 2, 11, 0xAEE2C},
            {"FIS Directory", 5, 1, 0},
        };
    }
    // This chip is 32+48+40+1+1+1+4+1 = 128 blocks. At 0x10000 bytes a block that is 8 MiB, placed
    // at 0x100000000 - 0x800000 = 0xFF800000.
    return {
        {"zImage", 1, 32, 0x1C8A40},
        {"rd.gz", 2, 48, 0x2B6F10},
        {"AllLib.tgz", 3, 40, 0x24D1C8},
        {"vendor", 4, 1, 0x10000},
        {"korvcfg", 5, 1, 0x8000},
        {"RedBoot Config", 6, 1, 0x10000},
        {"RedBoot", 0, 4, 0x3A448},
        {"FIS Directory", 7, 1, 0},
    };
}

std::vector<FlashPartition> build_redboot_flash(const RedBootOptions &options)
{
    // A layout the caller gives replaces the default one whole; options.junior then has no effect.
    std::vector<PartitionSpec> layout = options.layout.empty() ? redboot_layout(options.junior) : options.layout;
    uint64_t blocks = 0;
    for (const auto &p : layout)
        blocks += p.gap_before + p.blocks;
    uint64_t chip_size = blocks * options.erase_size;
    // The chip ends exactly at 4 GiB. A chip of exactly 4 GiB is allowed and gets base 0.
    require(chip_size > 0 && chip_size <= (1ull << 32), "flash layout does not fit 4 GiB");
    uint32_t chip_base = static_cast<uint32_t>((1ull << 32) - chip_size);
    require(ctl::create_chip(ctl::Kind::Nor, chip_size, options.erase_size, chip_base), "create chip");

    std::vector<FlashPartition> parts;
    // The position is kept in 64 bits because, after the last partition, it reaches 1<<32, which
    // does not fit 32 bits.
    uint64_t at = chip_base;
    for (const auto &p : layout) {
        at += static_cast<uint64_t>(p.gap_before) * options.erase_size;
        FlashPartition fp;
        fp.name = p.name;
        fp.index = p.device;
        fp.device = "/dev/mtd" + std::to_string(p.device);
        fp.flash_base = static_cast<uint32_t>(at);
        fp.size = p.blocks * options.erase_size;
        // A data length larger than the partition is cut to the partition size.
        fp.data_length = std::min(p.data_length, fp.size);
        at += fp.size;
        parts.push_back(fp);
    }
    // The directory lists the partitions in device order and describes itself too.
    std::sort(parts.begin(), parts.end(), [](const auto &a, const auto &b) { return a.index < b.index; });
    // This runs after the sort and before packing, so the directory's own entry carries its table
    // length. For example, 8 partitions give 8*256 = 2048 bytes, replacing the 0 in the layout.
    for (auto &fp : parts)
        if (fp.name == "FIS Directory")
            fp.data_length = std::min<uint32_t>(static_cast<uint32_t>(parts.size() * 256), fp.size);

    std::vector<uint8_t> directory;
    for (const auto &fp : parts) {
        ctl::FisEntry e;
        e.name = fp.name;
        e.flash_base = fp.flash_base;
        // Each entry's memory base is set equal to its flash base.
        e.mem_base = fp.flash_base;
        e.size = fp.size;
        e.data_length = fp.data_length;
        // The packed entries are concatenated in device order. That table is the directory
        // window's content; the rest of that window follows as 0xFF.
        auto packed = ctl::fis_pack(e);
        directory.insert(directory.end(), packed.begin(), packed.end());
    }
    // One stream per partition, in place before the chip asks for their bytes.
    std::vector<ImageStream> images;
    // The windows hold pointers to elements of images. Reserving the full count up front keeps
    // emplace_back from moving streams that earlier windows already point to.
    images.reserve(parts.size());
    std::vector<ctl::WindowLayout> windows;
    for (const auto &fp : parts) {
        ctl::WindowLayout w;
        w.index = fp.index;
        w.base = fp.flash_base;
        w.size = fp.size;
        w.locked = options.locked;
        if (fp.name == "FIS Directory") {
            // The window length is the packed table's real size, which must fit the directory
            // partition.
            require(directory.size() <= fp.size, "the flash directory does not fit " + fp.device);
            w.length = static_cast<uint32_t>(directory.size());
            w.content = copied(&directory);
        } else {
            // The stream is seeded by name and seed, so partitions differ from one another and
            // match image_bytes(name, len, seed).
            images.emplace_back(fp.name, options.seed);
            w.length = fp.data_length;
            w.content = streamed(&images.back());
        }
        windows.push_back(std::move(w));
    }
    require(ctl::lay_out_chip(ctl::Kind::Nor, chip_size, options.erase_size, chip_base, windows),
            "lay out the flash: " + std::to_string(windows.size()) + " windows");
    // check_windows reports problems as text; an empty string means the windows are consistent. It
    // is called a second time to build the message.
    require(ctl::check_windows().empty(), "flash windows: " + ctl::check_windows());
    return parts;
}

std::vector<FlashPartition> build_msys_flash(const MSysOptions &options)
{
    static const char *const kNames[] = {"RedBoot", "zImage", "rd.gz", "AllLib.tgz",
                                         "vendor", "korvcfg", "RedBoot Config", "FIS Directory"};
    // The name table has eight entries, so both vectors must have exactly eight.
    require(options.units.size() == 8 && options.data_lengths.size() == 8, "MSys flash has eight partitions");
    std::vector<FlashPartition> parts;
    std::vector<ImageStream> images;
    images.reserve(8);
    std::vector<ctl::WindowLayout> windows;
    // MSys partitions sit back to back from address 0, with no gaps.
    uint32_t at = 0;
    for (int i = 0; i < 8; ++i) {
        FlashPartition fp;
        fp.name = kNames[i];
        fp.index = i;
        fp.device = "/dev/mtd" + std::to_string(i);
        fp.flash_base = at;
        // Sizes are in 16 KiB units; for example, 128 units is 0x200000 bytes.
        fp.size = options.units[i] * 16384u;
        fp.data_length = std::min(options.data_lengths[i], fp.size);
        at += fp.size;
        images.emplace_back(fp.name, options.seed);
        ctl::WindowLayout w;
        w.index = i;
        w.base = fp.flash_base;
        w.size = fp.size;
        w.data_length = fp.data_length;
        w.length = fp.data_length;
        w.content = streamed(&images.back());
        windows.push_back(std::move(w));
        parts.push_back(fp);
    }
    // An MSys chip takes its geometry from the windows alone, so size, erase size and base are
    // passed as 0.
    require(ctl::lay_out_chip(ctl::Kind::MSys, 0, 0, 0, windows), "lay out the MSys flash");
    require(ctl::check_windows().empty(), "flash windows: " + ctl::check_windows());
    // This runs after any earlier set_kernel call, so it replaces the flag word that call set.
    if (options.set_flag)
        ctl::set_flag_word(1u);
    return parts;
}

// The name is hashed with FNV-1a, starting from the offset basis xored with the seed.
ImageStream::ImageStream(const std::string &name, uint32_t seed)
{
    // xorshift over a hash of the name: distinct per partition and seed, never all 0xFF.
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    // OR-ing in 1 keeps the state from being zero, which xorshift would never leave.
    x_ = (uint64_t{h} << 32 | (h ^ 0x9E3779B9u)) | 1;
}

uint64_t ImageStream::step()
{
    // A 64-bit xorshift step with shifts 13, 7 and 17; each step gives the next eight bytes.
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
}

// Bytes are given in three phases: first the undelivered tail of word_, then whole 64-bit steps,
// then a final partial step whose rest is kept for the next call. For example, next(3) followed by
// next(10) gives the same 13 bytes as a single next(13). memcpy copies each word in host byte
// order.
void ImageStream::next(uint8_t *out, size_t count)
{
    bool first = at_ == 0 && count > 0;
    size_t i = 0;
    for (; i < count && left_ > 0; --left_)
        out[i++] = word_[sizeof word_ - left_];
    // Eight bytes a step.
    for (; count - i >= sizeof x_; i += sizeof x_) {
        uint64_t v = step();
        memcpy(out + i, &v, sizeof v);
    }
    if (i < count) {
        uint64_t v = step();
        memcpy(word_, &v, sizeof v);
        for (left_ = sizeof word_; i < count; --left_)
            out[i++] = word_[sizeof word_ - left_];
    }
    // Only the first byte of the whole stream is changed, so a streamed image and image_bytes
    // still agree byte for byte.
    if (first && out[0] == 0xFF)
        out[0] = 0x5A;  // a first byte of 0xFF would read as erased flash
    // position() reports this count, which the streamed windows check against each request's
    // offset.
    at_ += count;
}

std::vector<uint8_t> image_bytes(const std::string &name, size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    // A single call gives exactly the bytes that streaming in pieces would give.
    ImageStream(name, seed).next(bytes.data(), size);
    return bytes;
}

void build_package(const Package &package)
{
    make_dirs(package.dir);
    auto keys = package.extra;
    // operator[] overwrites, so these fixed fields win over the same keys in extra.
    keys["unique"] = package.unique;
    keys["majorversion"] = package.majorversion;
    keys["minorversion"] = package.minorversion;
    keys["buildphase"] = package.buildphase;
    keys["buildnumber"] = package.buildnumber;
    keys["extractsize"] = package.extractsize;
    write_key_values(package.dir + "/VERSION", keys);
    // Each image a piece at a time through one buffer.
    constexpr size_t kPiece = 1 << 20;
    std::vector<uint8_t> piece;
    for (const auto &[file, size] : package.images) {
        std::string path = package.dir + "/" + file;
        FILE *f = fopen(path.c_str(), "wb");
        require(f != nullptr, "cannot write " + path);
        ImageStream image(file, package.seed);
        bool ok = true;
        // The loop stops at the first short write; fclose still runs before the check.
        for (size_t at = 0; ok && at < size; at += kPiece) {
            size_t n = std::min(kPiece, size - at);
            piece.resize(std::max(piece.size(), n));
            image.next(piece.data(), n);
            ok = fwrite(piece.data(), 1, n, f) == n;
        }
        require(fclose(f) == 0 && ok, "short write of " + path);
    }
}

const char kProgramsLog[] = "/.korvsim/programs.log";

void install_program(const std::string &path, const std::string &script)
{
    // The sandbox's /bin/NAME is a link to the read-only tool: replace the link, not its target.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("unlink " + path + ": " + strerror(errno));
    put_text(path, script);
    require(chmod(path.c_str(), 0755) == 0, "chmod " + path);
}

namespace {

// A fixture program: a shell script that first records how it was called.
void put_program(const std::string &path, const std::string &name, const std::string &body)
{
    // $* joins the arguments with spaces, so the log line reads "NAME ARG ARG"; a run with no
    // arguments logs "NAME " with a trailing space.
    install_program(path, "#!/bin/sh\n"
                          "# The device's " + name + ", as a fixture of the device tree.\n"
                          "echo \"" + name + " $*\" >> " + kProgramsLog + "\n" + body);
}

}  // namespace

// An empty name returns every line. Otherwise a line matches when it starts with "name " or equals
// name, so "su" does not match "sudo x" or "sfdisk ...". A missing log gives an empty list.
std::vector<std::string> program_runs(const std::string &name)
{
    std::vector<std::string> lines;
    FILE *f = fopen(kProgramsLog, "r");
    if (!f)
        return lines;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    // getline also returns a last line that has no newline; the trailing newline, when present, is
    // stripped.
    while ((n = getline(&line, &cap, f)) > 0) {
        std::string text(line, static_cast<size_t>(n));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (name.empty() || text.compare(0, name.size() + 1, name + " ") == 0 || text == name)
            lines.push_back(text);
    }
    // getline allocates the buffer itself, so it is released with free.
    free(line);
    fclose(f);
    return lines;
}

void install_mount(int status)
{
    put_program("/bin/mount", "mount", "exit " + std::to_string(status) + "\n");
}

void install_get_key_value()
{
    // The script needs exactly two arguments and a readable file. It also reads a last line
    // without a newline, and prints only the first "KEY=" line. One pair of surrounding double
    // quotes is removed only when both are present: KEY="x" prints x, KEY="x prints "x.
    put_program("/bin/get_key_value", "get_key_value",
                "[ $# -eq 2 ] && [ -r \"$1\" ] || exit 1\n"
                "while IFS= read -r line || [ -n \"$line\" ]; do\n"
                "  case $line in\n"
                "  \"$2=\"*)\n"
                "    value=${line#\"$2=\"}\n"
                "    case $value in \\\"*\\\") value=${value#\\\"}; value=${value%\\\"} ;; esac\n"
                "    printf '%s\\n' \"$value\"\n"
                "    exit 0 ;;\n"
                "  esac\n"
                "done < \"$1\"\n"
                "exit 1\n");
}

void install_su()
{
    // Only the forms the device's programs use: "su [-l] USER -c COMMAND".
    put_program("/bin/su", "su",
                "[ \"$1\" = -l ] && shift\n"
                "user=$1\n"
                "[ \"$2\" = -c ] && [ $# -eq 3 ] || { echo 'su: usage: su [-l] USER -c COMMAND' >&2; exit 1; }\n"
                "cmd=$3\n"
                "entry=\n"
                "while IFS= read -r line; do\n"
                "  case $line in \"$user:\"*) entry=$line; break ;; esac\n"
                "done < /etc/passwd\n"
                "[ -n \"$entry\" ] || { echo \"su: user $user does not exist\" >&2; exit 1; }\n"
                "set -f; IFS=:\n"
                "set -- $entry\n"
                "unset IFS; set +f\n"
                "uid=$3 gid=$4 home=$6 shell=${7:-/bin/sh}\n"
                "cd \"$home\" 2>/dev/null || cd /\n"
                "exec /usr/bin/env -i HOME=\"$home\" USER=\"$user\" LOGNAME=\"$user\" SHELL=\"$shell\" "
                "PATH=/bin:/usr/bin:/sbin:/usr/sbin \\\n"
                "  /.korvsim/tools/setpriv --reuid=\"$uid\" --regid=\"$gid\" --clear-groups \"$shell\" -c \"$cmd\"\n");
}

void install_photo_programs()
{
    install_su();
    // The database tools record their runs as "admin" too.
    FILE *log = fopen(kProgramsLog, "a");
    require(log && fclose(log) == 0 && chmod(kProgramsLog, 0666) == 0, "programs log");
    // After logging, the run is handed to the sandbox's own find with the same arguments.
    put_program("/usr/bin/find", "find", "exec /.korvsim/tools/find \"$@\"\n");
    put_program("/usr/korv/etc/rc.d/S20pgsql.sh", "S20pgsql.sh", "exit 0\n");
    put_program("/usr/korv/bin/korvindex", "korvindex", "exit 0\n");
    for (const char *tool : {"psql", "dropdb", "pg_dump"})
        put_program(std::string("/usr/korv/pgsql/bin/") + tool, tool, "exit 0\n");
}

std::string sfdisk_line(const Disk &disk, const DiskPartition &part)
{
    char line[128];
    // The end sector is start + sectors - 1, or start itself when sectors is 0. For example, start
    // 63 with 530082 sectors gives end 530144, which prints as "/dev/hda1" followed by 63, 530144,
    // 530082, then "83  Linux".
    uint64_t end = static_cast<uint64_t>(part.start) + part.sectors - (part.sectors ? 1 : 0);
    snprintf(line, sizeof line, "/dev/%s%d %9u %9llu %9u  %s  %s", disk.name.c_str(), part.number, part.start,
             static_cast<unsigned long long>(end), part.sectors, part.id.c_str(), part.system.c_str());
    return line;
}

void install_sfdisk(const std::vector<Disk> &disks)
{
    std::string cases;
    for (const auto &disk : disks)
        for (const auto &part : disk.partitions)
            cases += "/dev/" + disk.name + ":" + std::to_string(part.number) + ") echo '" + sfdisk_line(disk, part) +
                     "' ;;\n";
    put_program("/sbin/sfdisk", "sfdisk",
                "part=; disk=\n"
                "for arg; do\n"
                "  case $arg in -N*) part=${arg#-N} ;; /dev/*) disk=$arg ;; esac\n"
                "done\n"
                "case \"$disk:$part\" in\n" +
                    cases +
                    "*) echo \"sfdisk: $disk: no partition $part\" >&2; exit 1 ;;\n"
                    "esac\n");
}

void install_raid_array(const RaidArray &array)
{
    // Eighteen words, all 0 except four: the level, the size in KiB, the member count and
    // raid_disks. The default of 1<<31 bytes gives 2097152 KiB, and the size is narrowed to
    // int32_t.
    std::vector<int32_t> words(18, 0);
    words[4] = array.level;
    words[5] = static_cast<int32_t>(array.size_bytes / 1024);
    words[6] = static_cast<int32_t>(array.members.size());
    words[7] = array.raid_disks;
    ctl::set_md_array(array.md, words);
    ctl::set_md_size(array.md, array.size_bytes);
    // Each member gets a state file and a slot file, each holding one line.
    std::string dir = "/sys/block/md" + std::to_string(array.md) + "/md";
    for (const auto &m : array.members) {
        put_text(dir + "/dev-" + m.name + "/state", m.state + "\n");
        put_text(dir + "/dev-" + m.name + "/slot", m.slot + "\n");
    }
}

void install_accounts()
{
    put_text("/etc/passwd",
             "root:x:0:0:root:/root:/bin/sh\n"
             "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
             "guest:x:1025:100:Guest:/nonexist:/bin/sh\n");
    put_text("/etc/group",
             "root:x:0:\n"
             "users:x:100:admin,guest\n"
             "administrators:x:101:admin\n");
    put_text("/etc/group_desc", "");
    put_text("/etc/shadow",
             "root:*:14000:0:99999:7:::\n"
             "admin:$1$Vaultm01$eD2mZqgH7PbI9h0b7y3Zp/:14000:0:99999:7:::\n"
             "guest:*:14000:0:99999:7:::\n");
    // /etc/shadow is made readable only by its owner.
    require(chmod("/etc/shadow", 0600) == 0, "chmod /etc/shadow");
    put_text("/etc/korvuser.conf",
             "#$_@UID__INDEX@_$1025$\n"
             "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
             "admin:7:\n");
    put_text("/usr/korv/etc/private/smbpasswd",
             "admin:1024:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:[U          ]:LCT-5F000000:\n");
    require(chmod("/usr/korv/etc/private/smbpasswd", 0600) == 0, "chmod smbpasswd");
    put_text("/etc/nsswitch.conf",
             "passwd: files\n"
             "group: files\n"
             "shadow: files\n"
             "hosts: files dns\n");
    put_text("/etc/crontab",
             "#minute\thour\tmday\tmonth\twday\twho\tcommand\n");
}

Identity UpdateTree::default_identity()
{
    Identity id;
    // The sample tree's defaults support MTU but not RAID; a RAID array in the tree turns
    // "supportraid" on at build time.
    id.defaults = {{"supportraid", "no"}, {"supportMTU", "yes"}};
    id.settings = {{"eth0_mtu", "1500"}, {"defaultfs", "ext3"}};
    return id;
}

void build_update_tree(const UpdateTree &tree)
{
    Identity id = tree.identity;
    // The change is made on a copy, so the tree's own identity stays as given.
    if (tree.raid)
        id.defaults["supportraid"] = "yes";
    install_identity(id);
    set_installer(tree.installer);
    if (tree.installer) {
        // The installer mounts the system partition here to mark its clean shutdown.
        make_dirs("/tmpRoot");
        install_mount();
    }
    set_junior_hw(tree.junior_hw);
    set_kernel(tree.kernel);  // before the flash: an MSys flash sets its own flag word
    install_get_key_value();
    install_sfdisk(tree.disks);
    if (tree.raid)
        install_raid_array(*tree.raid);
    install_accounts();
    set_network(tree.network);
    install_rc_network();
    install_photo_programs();
    if (tree.flash == UpdateTree::Flash::RedBoot) {
        RedBootOptions options = tree.redboot;
        // The OR can only turn junior on: junior hardware forces the junior layout, while junior
        // set in the options still applies on non-junior hardware.
        options.junior = options.junior || tree.junior_hw;
        build_redboot_flash(options);
    } else if (tree.flash == UpdateTree::Flash::MSys) {
        build_msys_flash(tree.msys);
    }
    // The package is built last, after every file of the installed unit.
    build_package(tree.package);
}

void build_sample_tree()
{
    UpdateTree tree;
    tree.package.images = {{"zImage", 0x1D0000}, {"rd.bin", 0x2B0000}, {"AllLib.tgz", 0x250000}};
    // Settings as build 351 left them, for the migrations to bring up to date.
    tree.identity.settings["MTUValue"] = "9000";
    tree.identity.settings["codepage"] = "932";
    // The lines below append to files that install_accounts writes, so they must come after
    // build_update_tree, which would otherwise overwrite them.
    build_update_tree(tree);
    // One user above the guest, as a unit in use has: the users the owner made.
    put_text("/etc/passwd", read_file("/etc/passwd") + "alice:x:1026:100:Alice:/var/services/homes/alice:/bin/sh\n");
    put_text("/etc/shadow", read_file("/etc/shadow") + "alice:$1$Vaultm02$Qm4mZ1cS0d9yq6XhY2oVv.:14000:0:99999:7:::\n");
    // The UID index is raised to 1026, which is the uid of the user added above.
    put_text("/etc/korvuser.conf",
             "#$_@UID__INDEX@_$1026$\n"
             "# record user misc, format \"user_name:user_privilege:user_mail\"\n"
             "admin:7:\n"
             "alice:3:\n");
    // The users' mail addresses, which the user settings carry.
    write_key_values("/etc/mail", {{"alice", "alice@example.com"}});
    put_text("/usr/korv/etc/private/smbpasswd",
             read_file("/usr/korv/etc/private/smbpasswd") +
                 "alice:1026:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:[U          ]:LCT-5F000000:\n");
    // The group file is rewritten whole, adding the new user to "users" and adding a "smmsp"
    // group.
    put_text("/etc/group",
             "root:x:0:\n"
             "users:x:100:admin,guest,alice\n"
             "administrators:x:101:admin\n"
             "smmsp:x:25:smmsp\n");
    put_text("/etc/rsyncd.conf", "uid = root\nlock file = /var/run/rsyncd.lock\n");
    put_text("/etc/rsyncd.secrets", "admin:$1$salt$hash|secret\n");
    // The rsync secrets file is made readable only by its owner.
    require(chmod("/etc/rsyncd.secrets", 0600) == 0, "chmod /etc/rsyncd.secrets");
    put_text("/usr/korv/etc/smb.conf",
             "[global]\n"
             "\tworkgroup=WORKGROUP\n"
             "\tsecurity=user\n"
             "[public]\n"
             "\tinvalid users=nobody,nobody\n"
             "\tvalid users=nobody,nobody\n"
             "\tcomment=\"\"\n"
             "\tpath=/volume1/public\n"
             "\tguest ok=yes\n"
             "\tbrowseable=yes\n"
             "\tftp write only=yes\n"
             "\tread list=nobody,nobody\n"
             "\twrite list=nobody,nobody\n"
             "\twriteable=yes\n");
    // The directory named by the share's path is created, so the share points at a folder that
    // exists.
    make_dirs("/volume1/public");
    // The FTP server's deny list, with nothing denied.
    put_text("/etc/hosts.deny", "");
}

}  // namespace korvtest
