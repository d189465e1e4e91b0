// The simulated device's file system: an in-memory tree of directories,
// regular files, symbolic links and special files, shared by every
// connection of one device (the file-sync service and the shell's mkdir).
// Thread-safe. Paths are absolute, "/"-separated; "." and ".." are resolved,
// symbolic links are followed in every component but the last (and in the
// last too when asked, or when the path ends in "/"). Error numbers are the
// device's own (the Linux numbering).
#pragma once

#include <stdint.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devsim {

struct FileInfo {
    uint32_t mode = 0;  // type and permission bits
    uint64_t size = 0;  // content bytes; a link's target length
    int64_t mtime = 0;
    uint64_t ino = 0;
    uint32_t nlink = 1;
};

// A regular file's content as the pieces it was written in (a large file
// arrives in many), shared read-only between the tree and its readers.
using FileContent = std::vector<std::string>;

struct DirectoryEntry {
    std::string name;
    FileInfo info;
};

class DeviceFileSystem {
  public:
    // Starts with the usual top-level folders: /data/local/tmp, /sdcard,
    // /system, /vendor, /product, /odm, /oem, /system_ext.
    DeviceFileSystem();

    // 0 on success, else the error number.
    int Stat(const std::string& path, bool follow_links, FileInfo* info) const;
    // The entries of a directory, "." and ".." first, then by name.
    int List(const std::string& path, std::vector<DirectoryEntry>* entries) const;
    // A regular file's content (links followed).
    int ReadFile(const std::string& path, std::string* data) const;
    // The same without copying it: the pieces as they were written.
    int ReadFilePieces(const std::string& path, std::shared_ptr<const FileContent>* pieces) const;

    // Creates or replaces a regular file (mode's permission bits kept, the
    // type forced to regular); missing parent folders are created.
    int WriteFile(const std::string& path, uint32_t mode, int64_t mtime, std::string data);
    // The same with the content in pieces, kept as they are.
    int WriteFilePieces(const std::string& path, uint32_t mode, int64_t mtime,
                        FileContent pieces);
    // Creates or replaces a symbolic link; missing parent folders are created.
    int MakeSymlink(const std::string& path, const std::string& target, int64_t mtime);
    // mkdir, or mkdir -p with parents.
    int MakeDirectory(const std::string& path, uint32_t mode, bool parents);
    // A special file (FIFO, device) of the given full mode, for tests.
    int MakeSpecial(const std::string& path, uint32_t mode);
    int Remove(const std::string& path);
    // For tests of hostile devices: an entry of folder `directory` whose name
    // is taken as it is (it may hold "/"), listed but never reachable by path.
    int AddRawEntry(const std::string& directory, const std::string& name, uint32_t mode,
                    std::string data);

  private:
    struct Node {
        uint32_t mode = 0;
        int64_t mtime = 0;
        uint64_t ino = 0;
        std::string data;    // a link's target, or a raw entry's content
        std::shared_ptr<const FileContent> content;  // a regular file's content
        uint64_t content_size = 0;
        std::map<std::string, std::shared_ptr<Node>> children;
        Node* parent = nullptr;  // for ".."; the root is its own parent
    };

    // Resolve a path; the caller holds the lock.
    int Resolve(const std::string& path, bool follow_last, Node** node, int depth = 0) const;
    // The folder that holds the path's last component, and that component.
    int ResolveParent(const std::string& path, bool create_parents, Node** parent,
                      std::string* leaf);
    std::shared_ptr<Node> NewNode(uint32_t mode, int64_t mtime, Node* parent);
    static FileInfo InfoOf(const Node& node);

    mutable std::mutex mutex_;
    std::shared_ptr<Node> root_;
    uint64_t next_ino_ = 1;
};

}  // namespace devsim
