// Control of the simulated kernel: system calls 401 and 405, the clock and the md arrays.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korv/simctl.h"
#include "sim_state.h"

namespace korvsim::ctl {

namespace {

// The StateLock is held across load and save, so the whole conf is rewritten with one key changed.
void kernel_set(const std::string &key, const std::string &value)
{
    StateLock lock;
    Conf kernel = kernel_load();
    kernel[key] = value;
    kernel_save(kernel);
}

// Removing a key returns the simulator to its default, such as 100 seconds of uptime or 1000 ms
// per lock second.
void kernel_erase(const std::string &key)
{
    StateLock lock;
    Conf kernel = kernel_load();
    kernel.erase(key);
    kernel_save(kernel);
}

// Touches a device node of the tree so that opening it works.
void ensure_node(const std::string &path)
{
    // A failing mkdir, for example because /dev already exists, is ignored. An existing node is
    // left as it is, and a missing one is created empty.
    mkdir("/dev", 0755);
    if (access(path.c_str(), F_OK) != 0) {
        FILE *f = fopen(path.c_str(), "w");
        if (f)
            fclose(f);
    }
}

}  // namespace

void set_flag_word(std::optional<uint32_t> word)
{
    StateLock lock;
    Conf kernel = kernel_load();
    // "absent" is written rather than removing the key, and flag_word is dropped, so
    // kernel_flag_get answers ENOSYS.
    kernel["syscall401"] = word ? "present" : "absent";
    if (word)
        kernel["flag_word"] = hex32(*word);
    else
        kernel.erase("flag_word");
    kernel_save(kernel);
}

void set_syscall405(int err)
{
    // "0" is what the simulated call 405 treats as success; any other value is stored as its errno
    // name.
    kernel_set("syscall405", err ? errno_name(err) : "0");
}

void set_uptime(long seconds)
{
    kernel_set("uptime", std::to_string(seconds));
}

void set_lock_second_ms(long ms)
{
    // Values outside 1 to 1000 are stored as given, and the simulator then ignores them in favour
    // of 1000.
    if (ms == 0)
        kernel_erase("lock_second_ms");
    else
        kernel_set("lock_second_ms", std::to_string(ms));
}

std::string driver_buffer_state()
{
    StateLock lock;
    Conf kernel = kernel_load();
    auto it = kernel.find("driver_buffer");
    // The state stays empty until simulated call 405 first succeeds.
    return it == kernel.end() ? "" : it->second;
}

void set_md_array(int md, const std::vector<int32_t> &words)
{
    std::string text;
    // Only the first 18 words are kept, joined by commas; {1,-2,3}, for example, becomes "1,-2,3".
    for (size_t i = 0; i < words.size() && i < 18; ++i)
        text += (i ? "," : "") + std::to_string(words[i]);
    kernel_set("md" + std::to_string(md) + ".array", text);
    // The device node is created so that opening /dev/mdN works. remove_md_array leaves the node
    // in place.
    ensure_node("/dev/md" + std::to_string(md));
}

void remove_md_array(int md)
{
    kernel_erase("md" + std::to_string(md) + ".array");
}

void set_md_size(int md, uint64_t bytes)
{
    kernel_set("md" + std::to_string(md) + ".size", std::to_string(bytes));
    ensure_node("/dev/md" + std::to_string(md));
}

void set_md_rebuild(int md, uint32_t due, uint32_t done, uint32_t total)
{
    // The value is stored as "due,done,total"; 5, 2 and 9, for example, give "5,2,9".
    kernel_set("md" + std::to_string(md) + ".rebuild",
               std::to_string(due) + "," + std::to_string(done) + "," + std::to_string(total));
    ensure_node("/dev/md" + std::to_string(md));
}

}  // namespace korvsim::ctl
