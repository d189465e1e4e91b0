#pragma once

#include <string>

namespace foundation {

// The app's bundle: its resource folder (the device-side server file, the
// web page of VNC mode, images) and its names.
class Bundle {
  public:
    // The resource folder is the --bundle-dir option given to configureMain,
    // else $VISTLE_BUNDLE_DIR, else the folder of the running executable;
    // chosen on first use of main(), absolute.
    static Bundle& main();

    // Gives the --bundle-dir option's value (empty: none); fails once main()
    // has been used with another folder.
    static bool configureMain(const std::string& resourceFolderOption, std::string* error);

    const std::string& resourcePath() const { return resource_path_; }
    // `name` inside the resource folder (whether or not it exists).
    std::string pathForResource(const std::string& name) const;

    const std::string& displayName() const { return display_name_; }  // "Vistle"
    const std::string& identifier() const { return identifier_; }

    // Texts the screens show are looked up with the English text as the key.
    // The app ships no translations, so the key itself is the text.
    std::string localizedString(const std::string& key) const;

  private:
    explicit Bundle(std::string resource_path);

    std::string resource_path_;
    std::string display_name_;
    std::string identifier_;
};

}  // namespace foundation
