/*
 * Turns the input folder into a flat list of items and puts that list in archive order. A scan
 * first checks the root and the output's place, then walks the tree depth first, and the first
 * problem ends it with one line in *error. The levels of the walk share the item list and the map
 * of names already seen. Sorting is a separate call, made once the scan has succeeded.
 */
#include "pack/source_tree.h"

#include <ctype.h>

#include <algorithm>
#include <map>

#include "pack/archive_writer.h"
#include "pack/entry_names.h"
#include "pack/host_files.h"

namespace fs = std::filesystem;

namespace pack {

namespace {

// The shortest folder the setup program installs into is a drive root ("C:\\", 3 characters: it
// creates no root, but takes one that exists); a name that does not fit behind it fits nowhere.
enum { ShortestInstallFolder = 3, MaxInstallableName = PathBufferSize - 1 - ShortestInstallFolder };

std::string Display(const fs::path& p) { return p.u8string(); }

// The temporary file of a build (OutputFile) that a signal or a crash stopped before it could
// remove it: NAME.partXXXXXX (mkstemp's six letters and digits) or NAME.partPID-N (Windows).
bool IsBuildTemporary(const std::string& leaf) {
    // The last ".part" counts, and something must stand before it. For "setup.exe.part4711-2" the
    // tail is "4711-2": six characters, but the dash fails the first test, and the digits on both
    // sides of it pass the second.
    size_t at = leaf.rfind(".part");
    if (at == std::string::npos || at == 0) return false;
    std::string tail = leaf.substr(at + 5);
    auto all = [&](size_t from, size_t to, int (*test)(int)) {
        for (size_t i = from; i < to; i++)
            if (!test((unsigned char)tail[i])) return false;
        // An empty range fails, so ".part-5" and ".part12-" behind a name are ordinary inputs.
        return from < to;
    };
    if (tail.size() == 6 && all(0, 6, isalnum)) return true;
    size_t dash = tail.find('-');
    return dash != std::string::npos && all(0, dash, isdigit) && all(dash + 1, tail.size(), isdigit);
}

// Serves one scan. Items are appended to the caller's vector as they are found, so a failed scan
// leaves a partial list there.
class Scanner {
public:
    Scanner(const BuildOptions& o, std::vector<Item>* items) : options_(o), items_(items) {}

    bool Run(std::string* error) {
        fs::path root = fs::u8path(options_.inputDir);
        SourceInfo info;
        if (!Inspect(root, &info)) {
            *error = "input folder '" + options_.inputDir + "': " + Reason();
            return false;
        }
        if (!info.isDir) {
            *error = "input '" + options_.inputDir + "' is not a folder";
            return false;
        }
        if (!OutputOutsideRoot(root, error)) return false;
        std::error_code ec;
        fs::path out = fs::u8path(options_.outputPath);
        // Only an output that already exists can also be an input. Its size is kept for IsOutput's
        // quick test, and an empty output_ turns that test off.
        if (fs::is_regular_file(out, ec)) {
            output_ = out;
            outputSize_ = fs::file_size(out, ec);
            if (ec) output_.clear();
        }
        if (!Walk(root, "", "", error)) return false;
        // Entries of empty folders do not count, so a tree made of nothing else is refused.
        bool anyFile = false;
        for (const Item& it : *items_) anyFile |= !it.dir;
        if (!anyFile) {
            *error = "input folder '" + options_.inputDir + "' holds no files";
            return false;
        }
        return true;
    }

private:
    // Each entry is tracked under two names: the archive's, in code page 1252 with "\", and the
    // user's, in UTF-8 with "/". Both prefixes are empty at the root and otherwise end in their
    // separator, such as "docs\" and "docs/".
    bool Walk(const fs::path& dir, const std::string& prefixName, const std::string& prefixDisplay, std::string* error) {
        std::error_code ec;
        std::vector<fs::path> children;
        // The whole listing is taken before any recursion, so no directory stays open while its
        // subfolders are walked. An error in opening or advancing ends the loop through ec.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
        if (ec) {
            *error = "cannot read folder '" + Display(dir) + "': " + ec.message();
            return false;
        }
        // The system lists entries in no fixed order; sorting makes warnings and the first error
        // reported repeatable.
        std::sort(children.begin(), children.end());
        for (const fs::path& child : children) {
            std::string leaf = child.filename().u8string();
            std::string display = prefixDisplay + leaf;
            // Comes before the name checks, so a leftover cannot fail the build. A folder with
            // such a name is left out with all it holds.
            if (IsBuildTemporary(leaf)) {
                if (options_.warn)
                    options_.warn("'" + display + "' looks like what a stopped build left behind; left out");
                continue;
            }
            std::string part, offending;
            if (!Utf8ToCp1252(leaf, &part, &offending)) {
                *error = "'" + display + "': the name holds " +
                         (offending.compare(0, 5, "byte ") == 0 ? offending : "'" + offending + "'") +
                         ", which the Windows ANSI code page (1252) cannot hold";
                return false;
            }
            std::string problem = WindowsNameProblem(part);
            if (!problem.empty()) {
                *error = "'" + display + "': Windows cannot hold a name with " + problem;
                return false;
            }
            std::string name = prefixName + part;
            // The limit applies to the whole path inside the archive, not to the leaf: 259
            // characters less 3 for a drive root leave 256.
            if (name.size() > MaxInstallableName) {
                *error = "'" + display + "': the name is " + std::to_string(name.size()) +
                         " bytes long in code page 1252; the setup program's paths hold 259 characters, so even "
                         "below the shortest installation folder, a drive root such as C:\\, at most " +
                         std::to_string((int)MaxInstallableName) + " fit";
                return false;
            }
            // Files and folders share one map, so a file "Docs" clashes with a folder "docs", and
            // so do two folders that differ only in case, whatever they hold.
            std::string folded = FoldCase(name);
            auto clash = seen_.find(folded);
            if (clash != seen_.end()) {
                *error = "'" + clash->second + "' and '" + display + "' differ only in case; Windows holds only one of them";
                return false;
            }
            seen_[folded] = display;

            SourceInfo info;
            if (!Inspect(child, &info)) {
                *error = "cannot read '" + display + "': " + Reason();
                return false;
            }
            std::error_code lc;
            // symlink_status looks at the entry itself, not at its target. Only links to folders
            // are refused, as following one could lead back up the tree without end.
            bool link = fs::is_symlink(fs::symlink_status(child, lc));
            if (info.isDir) {
                if (link) {
                    *error = "'" + display + "' is a symbolic link to a folder; links to folders are not followed";
                    return false;
                }
                Item it;
                it.name = name;
                it.display = display;
                it.source = child;
                it.dir = true;
                it.mtime = info.mtime;
                it.attributes = info.attributes;
                // The folder is entered before its contents, and the growth of the list tells
                // whether anything below was kept. With at = 5, a size of 6 after the walk means
                // an empty folder, while 8 means two items below, and entry 5 goes. An index is
                // used because the recursion may reallocate the vector.
                size_t at = items_->size();
                items_->push_back(it);
                if (!Walk(child, name + "\\", display + "/", error)) return false;
                if (items_->size() > at + 1) {
                    // A folder with something in it needs no entry of its own: the setup program
                    // creates folders for the files in them.
                    items_->erase(items_->begin() + (ptrdiff_t)at);
                } else if (options_.warn) {
                    options_.warn("folder '" + display + "' is empty; the setup program does not create empty folders");
                }
            } else if (info.isFile) {
                if (IsOutput(child, info.size)) {
                    *error = "output '" + options_.outputPath + "' is the input file '" + display +
                             "'; the build would replace it";
                    return false;
                }
                if (info.size > (uint64_t)MaxArchiveOffset) {
                    *error = "'" + display + "' is " + std::to_string(info.size) +
                             " bytes; the archive's sizes allow at most 2147483647";
                    return false;
                }
                // Opened only to learn now, before any packing, whether the file can be read.
                FILE* f = OpenRead(child);
                if (!f) {
                    *error = "cannot read '" + display + "': " + Reason();
                    return false;
                }
                fclose(f);
                Item it;
                it.name = name;
                it.display = display;
                it.source = child;
                it.size = info.size;
                it.mtime = info.mtime;
                it.attributes = info.attributes;
                items_->push_back(it);
            } else {
                *error = "'" + display + "' is neither a file nor a folder";
                return false;
            }
        }
        return true;
    }

    // The output's folder, links and ".." resolved, must not be the input folder or below it:
    // the build would pack its own temporary file, or replace an input with the installer.
    bool OutputOutsideRoot(const fs::path& root, std::string* error) {
        // A bare file name has no parent path and means the current folder.
        fs::path folder = fs::u8path(options_.outputPath).parent_path();
        std::error_code ec;
        fs::path real = fs::canonical(folder.empty() ? fs::path(".") : folder, ec);
        if (ec) return true;   // no such folder: the output cannot be created, and says so
        // Climbs from the output's folder to the file system's root, which is its own parent and
        // ends the loop. With input /a/src and output /a/src/out/x.exe it tests /a/src/out, then
        // /a/src, and refuses. equivalent compares the folders themselves, so another spelling of
        // the path makes no difference.
        for (fs::path p = real;; p = p.parent_path()) {
            std::error_code eq;
            if (fs::equivalent(p, root, eq)) {
                *error = "output '" + options_.outputPath + "' is inside the input folder '" + options_.inputDir +
                         "'; the build would pack or replace its own files";
                return false;
            }
            if (p == p.parent_path()) return true;
        }
    }

    // An existing output that is this input under another name (a hard or symbolic link).
    // Only a file of the output's size can be it, so most files cost no second look.
    bool IsOutput(const fs::path& file, uint64_t size) const {
        if (output_.empty() || size != outputSize_) return false;
        std::error_code ec;
        return fs::equivalent(file, output_, ec);
    }

    const BuildOptions& options_;
    std::vector<Item>* items_;
    fs::path output_;
    uint64_t outputSize_ = 0;
    // Case-folded archive name to the name shown to the user, for the whole tree.
    std::map<std::string, std::string> seen_;
};

}  // namespace

bool ScanSourceTree(const BuildOptions& options, std::vector<Item>* items, std::string* error) {
    Scanner scanner(options, items);
    return scanner.Run(error);
}

// "\" sorts before any other character of a name.
void SortItems(std::vector<Item>* items) {
    // As "\x01" the separator keeps a folder's contents together: "a\z" sorts before "a-b", where
    // a plain "\" would come after the "-".
    auto key = [](const std::string& name) {
        std::string k = FoldCase(name);
        for (char& c : k)
            if (c == '\\') c = '\x01';
        return k;
    };
    std::stable_sort(items->begin(), items->end(), [&](const Item& a, const Item& b) {
        std::string ka = key(a.name), kb = key(b.name);
        // Names equal but for case fall back to their own bytes, so the order does not depend on
        // how the list was filled.
        return ka != kb ? ka < kb : a.name < b.name;
    });
}

}  // namespace pack
