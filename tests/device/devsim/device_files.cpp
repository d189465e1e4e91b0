/*
 * Keeps a device's files as a tree of Node objects under root_. Each directory owns its children
 * in a name-ordered map, and each child points back at its parent. Every public method takes
 * mutex_ once and then works through one of two helpers. Resolve walks a path component by
 * component and follows symbolic links by resolving their targets recursively. ResolveParent
 * finds, or creates, the folder that holds a path's last component. Writers then replace that
 * component's entry with a fresh node, so a replaced file gets a new inode while earlier readers
 * keep its old shared content.
 */
#include "devsim/device_files.h"

#include <errno.h>

namespace devsim {
namespace {

constexpr int kMaxLinkDepth = 40;

// Splits on "/" and drops empty and "." components but keeps "..", so "/a//./b/" gives ["a", "b"]
// and "/" gives nothing.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

}  // namespace

DeviceFileSystem::DeviceFileSystem() {
    // The root is made first, so it gets inode 1, and it is its own parent, so ".." at the top
    // stays at the root.
    root_ = NewNode(S_IFDIR | 0755, 0, nullptr);
    root_->parent = root_.get();
    for (const char* path : {"/data/local/tmp", "/sdcard", "/system", "/vendor", "/product",
                             "/odm", "/oem", "/system_ext"}) {
        // With parents set, intermediate folders such as /data and /data/local are created by
        // ResolveParent with mode 0755; only the named folders get 0771.
        MakeDirectory(path, 0771, true);
    }
}

std::shared_ptr<DeviceFileSystem::Node> DeviceFileSystem::NewNode(uint32_t mode, int64_t mtime,
                                                                   Node* parent) {
    auto node = std::make_shared<Node>();
    node->mode = mode;
    node->mtime = mtime;
    // Inode numbers come from one counter and are never reused, so a replaced file's new node gets
    // a new number.
    node->ino = next_ino_++;
    node->parent = parent;
    return node;
}

FileInfo DeviceFileSystem::InfoOf(const Node& node) {
    FileInfo info;
    info.mode = node.mode;
    // Directories report a fixed 4096, and regular files written through WriteFilePieces report
    // their summed piece length. Every other node, links included, reports the length of data.
    info.size = S_ISDIR(node.mode) ? 4096 : node.content ? node.content_size : node.data.size();
    info.mtime = node.mtime;
    info.ino = node.ino;
    // Counts all children, not only subdirectories, so a folder holding three files reports 5.
    info.nlink = S_ISDIR(node.mode) ? 2 + node.children.size() : 1;
    return info;
}

int DeviceFileSystem::Resolve(const std::string& path, bool follow_last, Node** node,
                              int depth) const {
    if (path.empty() || path[0] != '/') return ENOENT;
    // "/" alone does not count. Otherwise a trailing slash forces the last link to be followed and
    // requires the result to be a directory.
    bool trailing_slash = path.size() > 1 && path.back() == '/';
    std::vector<std::string> parts = SplitPath(path);
    Node* current = root_.get();
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "..") {
            // Moves up without a lookup; at the root the parent is the root itself.
            current = current->parent;
            continue;
        }
        if (!S_ISDIR(current->mode)) return ENOTDIR;
        auto it = current->children.find(part);
        if (it == current->children.end()) return ENOENT;
        Node* child = it->second.get();
        bool last = i + 1 == parts.size();
        // Links are followed in every inner component, but in the last one only when follow_last
        // is set or the path ends in "/".
        if (S_ISLNK(child->mode) && (!last || follow_last || trailing_slash)) {
            if (depth >= kMaxLinkDepth) return ELOOP;
            // The target, relative to the folder holding the link.
            std::string target = child->data;
            if (target.empty()) return ENOENT;
            // A relative target is made absolute by rebuilding the path of the folder that holds
            // the link, finding each node's name by scanning its parent's children. For a link
            // /data/local/tmp/l with target "x", the prefix becomes "/data/local/tmp" and the
            // target "/data/local/tmp/x".
            if (target[0] != '/') {
                std::string prefix;
                for (Node* n = current; n != root_.get(); n = n->parent) {
                    for (const auto& [name, entry] : n->parent->children) {
                        if (entry.get() == n) {
                            prefix = "/" + name + prefix;
                            break;
                        }
                    }
                }
                target = prefix + "/" + target;
            }
            Node* resolved = nullptr;
            // The target is resolved from the root, with its own last link followed, one level
            // deeper; any error it meets is returned for the whole path.
            int error = Resolve(target, true, &resolved, depth + 1);
            if (error != 0) return error;
            child = resolved;
        }
        current = child;
    }
    if (trailing_slash && !S_ISDIR(current->mode)) return ENOTDIR;
    *node = current;
    return 0;
}

int DeviceFileSystem::ResolveParent(const std::string& path, bool create_parents, Node** parent,
                                    std::string* leaf) {
    if (path.empty() || path[0] != '/') return ENOENT;
    std::vector<std::string> parts = SplitPath(path);
    // MakeDirectory with parents relies on this EEXIST and treats it as success.
    if (parts.empty()) return EEXIST;  // the root itself
    *leaf = parts.back();
    // A trailing "." was already dropped by SplitPath, so "/a/." names "a". A trailing "..", by
    // contrast, cannot name an entry to create.
    if (*leaf == "..") return EINVAL;
    parts.pop_back();
    std::string parent_path = "/";
    for (const std::string& part : parts) {
        // Each prefix ends in "/", so Resolve follows a link there and rejects a non-directory
        // with ENOTDIR; for parts ["a", "b"] the prefixes are "/a/" and then "/a/b/".
        parent_path += part + "/";
        Node* node = nullptr;
        int error = Resolve(parent_path, true, &node);
        if (error == ENOENT && create_parents) {
            Node* above = nullptr;
            // Strips the trailing slash and then the last component, so "/a/b/" gives "/a/", the
            // folder that must receive "b".
            std::string above_path = parent_path.substr(0, parent_path.size() - 1);
            above_path = above_path.substr(0, above_path.rfind('/') + 1);
            error = Resolve(above_path, true, &above);
            if (error != 0) return error;
            // Missing folders are always created with 0755 and mtime 0, whatever mode the caller
            // gives the leaf.
            auto directory = NewNode(S_IFDIR | 0755, 0, above);
            above->children[part] = directory;
            continue;
        }
        if (error != 0) return error;
    }
    Node* node = nullptr;
    int error = Resolve(parent_path, true, &node);
    if (error != 0) return error;
    *parent = node;
    return 0;
}

int DeviceFileSystem::Stat(const std::string& path, bool follow_links, FileInfo* info) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* node = nullptr;
    int error = Resolve(path, follow_links, &node);
    if (error != 0) return error;
    *info = InfoOf(*node);
    return 0;
}

int DeviceFileSystem::List(const std::string& path, std::vector<DirectoryEntry>* entries) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* node = nullptr;
    int error = Resolve(path, true, &node);
    if (error != 0) return error;
    if (!S_ISDIR(node->mode)) return ENOTDIR;
    entries->clear();
    entries->push_back({".", InfoOf(*node)});
    entries->push_back({"..", InfoOf(*node->parent)});
    for (const auto& [name, child] : node->children) entries->push_back({name, InfoOf(*child)});
    return 0;
}

int DeviceFileSystem::ReadFile(const std::string& path, std::string* data) const {
    std::shared_ptr<const FileContent> pieces;
    int error = ReadFilePieces(path, &pieces);
    if (error != 0) return error;
    data->clear();
    // Concatenation runs after ReadFilePieces has released the lock; the shared pointer keeps the
    // pieces alive even if the file is replaced meanwhile.
    for (const std::string& piece : *pieces) *data += piece;
    return 0;
}

int DeviceFileSystem::ReadFilePieces(const std::string& path,
                                     std::shared_ptr<const FileContent>* pieces) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* node = nullptr;
    int error = Resolve(path, true, &node);
    if (error != 0) return error;
    if (S_ISDIR(node->mode)) return EISDIR;
    // Links were already followed above, so this refuses FIFOs, devices and other special nodes.
    if (!S_ISREG(node->mode)) return EACCES;
    *pieces = node->content ? node->content : std::make_shared<const FileContent>();
    return 0;
}

int DeviceFileSystem::WriteFile(const std::string& path, uint32_t mode, int64_t mtime,
                                std::string data) {
    FileContent pieces;
    pieces.push_back(std::move(data));
    return WriteFilePieces(path, mode, mtime, std::move(pieces));
}

int DeviceFileSystem::WriteFilePieces(const std::string& path, uint32_t mode, int64_t mtime,
                                      FileContent pieces) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* parent = nullptr;
    std::string leaf;
    int error = ResolveParent(path, true, &parent, &leaf);
    if (error != 0) return error;
    auto it = parent->children.find(leaf);
    // An existing file, link or special entry is replaced by the new node rather than written
    // through; only a directory blocks the write.
    if (it != parent->children.end() && S_ISDIR(it->second->mode)) return EISDIR;
    // Keeps only the permission bits, so passing a full st_mode still yields a regular file.
    auto node = NewNode(S_IFREG | (mode & 07777), mtime, parent);
    for (const std::string& piece : pieces) node->content_size += piece.size();
    node->content = std::make_shared<const FileContent>(std::move(pieces));
    parent->children[leaf] = node;
    return 0;
}

int DeviceFileSystem::MakeSymlink(const std::string& path, const std::string& target,
                                  int64_t mtime) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* parent = nullptr;
    std::string leaf;
    int error = ResolveParent(path, true, &parent, &leaf);
    if (error != 0) return error;
    auto it = parent->children.find(leaf);
    if (it != parent->children.end() && S_ISDIR(it->second->mode)) return EISDIR;
    auto node = NewNode(S_IFLNK | 0777, mtime, parent);
    // Stored as given and only interpreted when a path through the link is resolved, so a dangling
    // link can be created.
    node->data = target;
    parent->children[leaf] = node;
    return 0;
}

int DeviceFileSystem::MakeDirectory(const std::string& path, uint32_t mode, bool parents) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* parent = nullptr;
    std::string leaf;
    int error = ResolveParent(path, parents, &parent, &leaf);
    if (error == EEXIST && parents) return 0;
    if (error != 0) return error;
    auto it = parent->children.find(leaf);
    if (it != parent->children.end()) {
        Node* existing = nullptr;
        // Resolves with links followed, so with parents a link to a directory counts as an
        // existing directory; anything else already there gives EEXIST.
        bool is_directory = Resolve(path, true, &existing) == 0 && S_ISDIR(existing->mode);
        return parents && is_directory ? 0 : EEXIST;
    }
    parent->children[leaf] = NewNode(S_IFDIR | (mode & 07777), 0, parent);
    return 0;
}

int DeviceFileSystem::MakeSpecial(const std::string& path, uint32_t mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* parent = nullptr;
    std::string leaf;
    int error = ResolveParent(path, true, &parent, &leaf);
    if (error != 0) return error;
    // The mode is stored whole, type bits included, and any entry of that name, even a directory,
    // is replaced.
    parent->children[leaf] = NewNode(mode, 0, parent);
    return 0;
}

int DeviceFileSystem::Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* parent = nullptr;
    std::string leaf;
    // Missing parents are not created here, so a missing folder on the way gives ENOENT.
    int error = ResolveParent(path, false, &parent, &leaf);
    if (error != 0) return error;
    // Erasing a directory's entry drops its whole subtree with it, empty or not.
    return parent->children.erase(leaf) == 1 ? 0 : ENOENT;
}

int DeviceFileSystem::AddRawEntry(const std::string& directory, const std::string& name,
                                  uint32_t mode, std::string data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node* parent = nullptr;
    int error = Resolve(directory, true, &parent);
    if (error != 0) return error;
    if (!S_ISDIR(parent->mode)) return ENOTDIR;
    auto node = NewNode(mode, 0, parent);
    node->data = std::move(data);
    // The name is used as the map key without splitting, and it replaces any entry of the same
    // name.
    parent->children[name] = node;
    return 0;
}

}  // namespace devsim
