#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "script/linux_binaries.hpp"
#include "script/system_packages.hpp"

namespace corvel {
namespace {

using namespace std::string_view_literals;

// /etc/os-release as the distributions ship it.
constexpr std::string_view UBUNTU_20_04 = R"os(NAME="Ubuntu"
VERSION="20.04.6 LTS (Focal Fossa)"
ID=ubuntu
ID_LIKE=debian
PRETTY_NAME="Ubuntu 20.04.6 LTS"
VERSION_ID="20.04"
HOME_URL="https://www.ubuntu.com/"
SUPPORT_URL="https://help.ubuntu.com/"
BUG_REPORT_URL="https://bugs.launchpad.net/ubuntu/"
PRIVACY_POLICY_URL="https://www.ubuntu.com/legal/terms-and-policies/privacy-policy"
VERSION_CODENAME=focal
UBUNTU_CODENAME=focal
)os";
constexpr std::string_view UBUNTU_22_04 = R"os(PRETTY_NAME="Ubuntu 22.04.4 LTS"
NAME="Ubuntu"
VERSION_ID="22.04"
VERSION="22.04.4 LTS (Jammy Jellyfish)"
VERSION_CODENAME=jammy
ID=ubuntu
ID_LIKE=debian
HOME_URL="https://www.ubuntu.com/"
SUPPORT_URL="https://help.ubuntu.com/"
BUG_REPORT_URL="https://bugs.launchpad.net/ubuntu/"
PRIVACY_POLICY_URL="https://www.ubuntu.com/legal/terms-and-policies/privacy-policy"
UBUNTU_CODENAME=jammy
)os";
constexpr std::string_view UBUNTU_24_04 = R"os(PRETTY_NAME="Ubuntu 24.04.1 LTS"
NAME="Ubuntu"
VERSION_ID="24.04"
VERSION="24.04.1 LTS (Noble Numbat)"
VERSION_CODENAME=noble
ID=ubuntu
ID_LIKE=debian
HOME_URL="https://www.ubuntu.com/"
SUPPORT_URL="https://help.ubuntu.com/"
BUG_REPORT_URL="https://bugs.launchpad.net/ubuntu/"
PRIVACY_POLICY_URL="https://www.ubuntu.com/legal/terms-and-policies/privacy-policy"
UBUNTU_CODENAME=noble
LOGO=ubuntu-logo
)os";
// Not a long-term release: no binaries, although ID_LIKE names Debian.
constexpr std::string_view UBUNTU_23_10 = R"os(PRETTY_NAME="Ubuntu 23.10"
NAME="Ubuntu"
VERSION_ID="23.10"
VERSION="23.10 (Mantic Minotaur)"
VERSION_CODENAME=mantic
ID=ubuntu
ID_LIKE=debian
HOME_URL="https://www.ubuntu.com/"
SUPPORT_URL="https://help.ubuntu.com/"
BUG_REPORT_URL="https://bugs.launchpad.net/ubuntu/"
PRIVACY_POLICY_URL="https://www.ubuntu.com/legal/terms-and-policies/privacy-policy"
UBUNTU_CODENAME=mantic
LOGO=ubuntu-logo
)os";
constexpr std::string_view LINUX_MINT_21_3 = R"os(NAME="Linux Mint"
VERSION="21.3 (Virginia)"
ID=linuxmint
ID_LIKE="ubuntu debian"
PRETTY_NAME="Linux Mint 21.3"
VERSION_ID="21.3"
HOME_URL="https://www.linuxmint.com/"
SUPPORT_URL="https://forums.linuxmint.com/"
BUG_REPORT_URL="http://linuxmint-troubleshooting-guide.readthedocs.io/en/latest/"
PRIVACY_POLICY_URL="https://www.linuxmint.com/"
VERSION_CODENAME=virginia
UBUNTU_CODENAME=jammy
)os";
constexpr std::string_view DEBIAN_11 = R"os(PRETTY_NAME="Debian GNU/Linux 11 (bullseye)"
NAME="Debian GNU/Linux"
VERSION_ID="11"
VERSION="11 (bullseye)"
VERSION_CODENAME=bullseye
ID=debian
HOME_URL="https://www.debian.org/"
SUPPORT_URL="https://www.debian.org/support"
BUG_REPORT_URL="https://bugs.debian.org/"
)os";
constexpr std::string_view DEBIAN_12 = R"os(PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"
NAME="Debian GNU/Linux"
VERSION_ID="12"
VERSION="12 (bookworm)"
VERSION_CODENAME=bookworm
ID=debian
HOME_URL="https://www.debian.org/"
SUPPORT_URL="https://www.debian.org/support"
BUG_REPORT_URL="https://bugs.debian.org/"
)os";
constexpr std::string_view DEBIAN_13 = R"os(PRETTY_NAME="Debian GNU/Linux 13 (trixie)"
NAME="Debian GNU/Linux"
VERSION_ID="13"
VERSION="13 (trixie)"
VERSION_CODENAME=trixie
DEBIAN_VERSION_FULL=13.1
ID=debian
HOME_URL="https://www.debian.org/"
SUPPORT_URL="https://www.debian.org/support"
BUG_REPORT_URL="https://bugs.debian.org/"
)os";
constexpr std::string_view ROCKY_8 = R"os(NAME="Rocky Linux"
VERSION="8.9 (Green Obsidian)"
ID="rocky"
ID_LIKE="rhel centos fedora"
VERSION_ID="8.9"
PLATFORM_ID="platform:el8"
PRETTY_NAME="Rocky Linux 8.9 (Green Obsidian)"
ANSI_COLOR="0;32"
LOGO="fedora-logo-icon"
CPE_NAME="cpe:/o:rocky:rocky:8:GA"
HOME_URL="https://rockylinux.org/"
BUG_REPORT_URL="https://bugs.rockylinux.org/"
SUPPORT_END="2029-05-31"
ROCKY_SUPPORT_PRODUCT="Rocky-Linux-8"
ROCKY_SUPPORT_PRODUCT_VERSION="8.9"
REDHAT_SUPPORT_PRODUCT="Rocky Linux"
REDHAT_SUPPORT_PRODUCT_VERSION="8.9"
)os";
constexpr std::string_view ROCKY_9 = R"os(NAME="Rocky Linux"
VERSION="9.3 (Blue Onyx)"
ID="rocky"
ID_LIKE="rhel centos fedora"
VERSION_ID="9.3"
PLATFORM_ID="platform:el9"
PRETTY_NAME="Rocky Linux 9.3 (Blue Onyx)"
ANSI_COLOR="0;32"
LOGO="fedora-logo-icon"
CPE_NAME="cpe:/o:rocky:rocky:9::baseos"
HOME_URL="https://rockylinux.org/"
BUG_REPORT_URL="https://bugs.rockylinux.org/"
SUPPORT_END="2032-05-31"
ROCKY_SUPPORT_PRODUCT="Rocky-Linux-9"
ROCKY_SUPPORT_PRODUCT_VERSION="9.3"
REDHAT_SUPPORT_PRODUCT="Rocky Linux"
REDHAT_SUPPORT_PRODUCT_VERSION="9.3"
)os";
constexpr std::string_view ALMA_8 = R"os(NAME="AlmaLinux"
VERSION="8.10 (Cerulean Leopard)"
ID="almalinux"
ID_LIKE="rhel centos fedora"
VERSION_ID="8.10"
PLATFORM_ID="platform:el8"
PRETTY_NAME="AlmaLinux 8.10 (Cerulean Leopard)"
ANSI_COLOR="0;34"
LOGO="fedora-logo-icon"
CPE_NAME="cpe:/o:almalinux:almalinux:8::baseos"
HOME_URL="https://almalinux.org/"
DOCUMENTATION_URL="https://wiki.almalinux.org/"
BUG_REPORT_URL="https://bugs.almalinux.org/"

ALMALINUX_MANTISBT_PROJECT="AlmaLinux-8"
ALMALINUX_MANTISBT_PROJECT_VERSION="8.10"
REDHAT_SUPPORT_PRODUCT="AlmaLinux"
REDHAT_SUPPORT_PRODUCT_VERSION="8.10"
SUPPORT_END=2029-06-01
)os";
constexpr std::string_view ALMA_9 = R"os(NAME="AlmaLinux"
VERSION="9.4 (Seafoam Ocelot)"
ID="almalinux"
ID_LIKE="rhel centos fedora"
VERSION_ID="9.4"
PLATFORM_ID="platform:el9"
PRETTY_NAME="AlmaLinux 9.4 (Seafoam Ocelot)"
ANSI_COLOR="0;34"
LOGO="fedora-logo-icon"
CPE_NAME="cpe:/o:almalinux:almalinux:9::baseos"
HOME_URL="https://almalinux.org/"
DOCUMENTATION_URL="https://wiki.almalinux.org/"
BUG_REPORT_URL="https://bugs.almalinux.org/"

ALMALINUX_MANTISBT_PROJECT="AlmaLinux-9"
ALMALINUX_MANTISBT_PROJECT_VERSION="9.4"
REDHAT_SUPPORT_PRODUCT="AlmaLinux"
REDHAT_SUPPORT_PRODUCT_VERSION="9.4"
SUPPORT_END=2032-06-01
)os";
constexpr std::string_view RHEL_8 = R"os(NAME="Red Hat Enterprise Linux"
VERSION="8.10 (Ootpa)"
ID="rhel"
ID_LIKE="fedora"
VERSION_ID="8.10"
PLATFORM_ID="platform:el8"
PRETTY_NAME="Red Hat Enterprise Linux 8.10 (Ootpa)"
ANSI_COLOR="0;31"
CPE_NAME="cpe:/o:redhat:enterprise_linux:8::baseos"
HOME_URL="https://www.redhat.com/"
DOCUMENTATION_URL="https://access.redhat.com/documentation/en-us/red_hat_enterprise_linux/8"
BUG_REPORT_URL="https://bugzilla.redhat.com/"

REDHAT_BUGZILLA_PRODUCT="Red Hat Enterprise Linux 8"
REDHAT_BUGZILLA_PRODUCT_VERSION=8.10
REDHAT_SUPPORT_PRODUCT="Red Hat Enterprise Linux"
REDHAT_SUPPORT_PRODUCT_VERSION="8.10"
)os";
constexpr std::string_view RHEL_9 = R"os(NAME="Red Hat Enterprise Linux"
VERSION="9.4 (Plow)"
ID="rhel"
ID_LIKE="fedora"
VERSION_ID="9.4"
PLATFORM_ID="platform:el9"
PRETTY_NAME="Red Hat Enterprise Linux 9.4 (Plow)"
ANSI_COLOR="0;31"
LOGO="fedora-logo-icon"
CPE_NAME="cpe:/o:redhat:enterprise_linux:9::baseos"
HOME_URL="https://www.redhat.com/"
DOCUMENTATION_URL="https://access.redhat.com/documentation/en-us/red_hat_enterprise_linux/9"
BUG_REPORT_URL="https://bugzilla.redhat.com/"

REDHAT_BUGZILLA_PRODUCT="Red Hat Enterprise Linux 9"
REDHAT_BUGZILLA_PRODUCT_VERSION=9.4
REDHAT_SUPPORT_PRODUCT="Red Hat Enterprise Linux"
REDHAT_SUPPORT_PRODUCT_VERSION="9.4"
)os";
// ID_LIKE names the Red Hat family, but release 2 has no row.
constexpr std::string_view AMAZON_LINUX_2 = R"os(NAME="Amazon Linux"
VERSION="2"
ID="amzn"
ID_LIKE="centos rhel fedora"
VERSION_ID="2"
PRETTY_NAME="Amazon Linux 2"
ANSI_COLOR="0;33"
CPE_NAME="cpe:2.3:o:amazon:amazon_linux:2"
HOME_URL="https://amazonlinux.com/"
SUPPORT_END="2025-06-30"
)os";
constexpr std::string_view OPENSUSE_LEAP_15_5 = R"os(NAME="openSUSE Leap"
VERSION="15.5"
ID="opensuse-leap"
ID_LIKE="suse opensuse"
VERSION_ID="15.5"
PRETTY_NAME="openSUSE Leap 15.5"
ANSI_COLOR="0;32"
CPE_NAME="cpe:/o:opensuse:leap:15.5"
BUG_REPORT_URL="https://bugs.opensuse.org"
HOME_URL="https://www.opensuse.org/"
DOCUMENTATION_URL="https://en.opensuse.org/Portal:Leap"
LOGO="distributor-logo-Leap"
)os";
constexpr std::string_view OPENSUSE_LEAP_15_6 = R"os(NAME="openSUSE Leap"
VERSION="15.6"
ID="opensuse-leap"
ID_LIKE="suse opensuse"
VERSION_ID="15.6"
PRETTY_NAME="openSUSE Leap 15.6"
ANSI_COLOR="0;32"
CPE_NAME="cpe:/o:opensuse:leap:15.6"
BUG_REPORT_URL="https://bugs.opensuse.org"
HOME_URL="https://www.opensuse.org/"
DOCUMENTATION_URL="https://en.opensuse.org/Portal:Leap"
LOGO="distributor-logo-Leap"
)os";
constexpr std::string_view SLES_15_SP5 = R"os(NAME="SLES"
VERSION="15-SP5"
VERSION_ID="15.5"
PRETTY_NAME="SUSE Linux Enterprise Server 15 SP5"
ID="sles"
ID_LIKE="suse"
ANSI_COLOR="0;32"
CPE_NAME="cpe:/o:suse:sles:15:sp5"
DOCUMENTATION_URL="https://documentation.suse.com/"
)os";
// A rolling release: ID_LIKE names SUSE, but VERSION_ID is a date.
constexpr std::string_view OPENSUSE_TUMBLEWEED = R"os(NAME="openSUSE Tumbleweed"
# VERSION="20240619"
ID="opensuse-tumbleweed"
ID_LIKE="opensuse suse"
VERSION_ID="20240619"
PRETTY_NAME="openSUSE Tumbleweed"
ANSI_COLOR="0;32"
CPE_NAME="cpe:/o:opensuse:tumbleweed:20240619"
BUG_REPORT_URL="https://bugzilla.opensuse.org"
SUPPORT_URL="https://bugs.opensuse.org"
HOME_URL="https://www.opensuse.org"
DOCUMENTATION_URL="https://en.opensuse.org/Portal:Tumbleweed"
LOGO="distributor-logo-Tumbleweed"
)os";
constexpr std::string_view ALPINE_3_19 = R"os(NAME="Alpine Linux"
ID=alpine
VERSION_ID=3.19.1
PRETTY_NAME="Alpine Linux v3.19"
HOME_URL="https://alpinelinux.org/"
BUG_REPORT_URL="https://gitlab.alpinelinux.org/alpine/aports/-/issues"
)os";
constexpr std::string_view ARCH = R"os(NAME="Arch Linux"
PRETTY_NAME="Arch Linux"
ID=arch
BUILD_ID=rolling
ANSI_COLOR="38;2;23;147;209"
HOME_URL="https://archlinux.org/"
DOCUMENTATION_URL="https://wiki.archlinux.org/"
SUPPORT_URL="https://bbs.archlinux.org/"
BUG_REPORT_URL="https://gitlab.archlinux.org/groups/archlinux/-/issues"
PRIVACY_POLICY_URL="https://terms.archlinux.org/docs/privacy-policy/"
LOGO=archlinux-logo
)os";
constexpr std::string_view FEDORA_40 = R"os(NAME="Fedora Linux"
VERSION="40 (Container Image)"
ID=fedora
VERSION_ID=40
VERSION_CODENAME=""
PLATFORM_ID="platform:f40"
PRETTY_NAME="Fedora Linux 40 (Container Image)"
ANSI_COLOR="0;38;2;60;110;180"
LOGO=fedora-logo-icon
CPE_NAME="cpe:/o:fedoraproject:fedora:40"
DEFAULT_HOSTNAME="fedora"
HOME_URL="https://fedoraproject.org/"
DOCUMENTATION_URL="https://docs.fedoraproject.org/en-US/fedora/f40/system-administrators-guide/"
SUPPORT_URL="https://ask.fedoraproject.org/"
BUG_REPORT_URL="https://bugzilla.redhat.com/"
REDHAT_BUGZILLA_PRODUCT="Fedora"
REDHAT_BUGZILLA_PRODUCT_VERSION=40
REDHAT_SUPPORT_PRODUCT="Fedora"
REDHAT_SUPPORT_PRODUCT_VERSION=40
SUPPORT_END=2025-05-13
VARIANT="Container Image"
VARIANT_ID=container
)os";

TEST(BinaryPlatformOf, NamesTheServicesPlatformForRealOsReleaseFiles) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string_view> platform;
  };
  const std::vector<Case> cases = {
      {"Ubuntu 20.04", UBUNTU_20_04, "focal"},
      {"Ubuntu 22.04", UBUNTU_22_04, "jammy"},
      {"Ubuntu 24.04", UBUNTU_24_04, "noble"},
      {"Ubuntu 23.10", UBUNTU_23_10, std::nullopt},
      {"Linux Mint 21.3", LINUX_MINT_21_3, "jammy"},
      {"Debian 11", DEBIAN_11, "bullseye"},
      {"Debian 12", DEBIAN_12, "bookworm"},
      {"Debian 13", DEBIAN_13, "trixie"},
      {"Rocky Linux 8", ROCKY_8, "centos8"},
      {"Rocky Linux 9", ROCKY_9, "rhel9"},
      {"AlmaLinux 8", ALMA_8, "centos8"},
      {"AlmaLinux 9", ALMA_9, "rhel9"},
      {"RHEL 8", RHEL_8, "centos8"},
      {"RHEL 9", RHEL_9, "rhel9"},
      {"Amazon Linux 2", AMAZON_LINUX_2, std::nullopt},
      {"openSUSE Leap 15.5", OPENSUSE_LEAP_15_5, "opensuse155"},
      {"openSUSE Leap 15.6", OPENSUSE_LEAP_15_6, "opensuse156"},
      {"SLES 15 SP5", SLES_15_SP5, "opensuse155"},
      {"openSUSE Tumbleweed", OPENSUSE_TUMBLEWEED, std::nullopt},
      {"Alpine 3.19", ALPINE_3_19, std::nullopt},
      {"Arch Linux", ARCH, std::nullopt},
      {"Fedora 40", FEDORA_40, std::nullopt},
      {"empty", "", std::nullopt},
      {"only blank lines and comments", "\n\n# ID=ubuntu\n   \n", std::nullopt},
      // The NULs stay in: a binary file read as text.
      {"garbage",
       "\x7f"
       "ELF\x02\x01\x01\0\0\0ID=ubuntu VERSION_CODENAME=jammy\n{\"ID\": \"debian\"}\n"sv,
       std::nullopt},
      {"unclosed quote", "ID=\"ubuntu\nVERSION_CODENAME=jammy\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binary_platform_of(c.text), c.platform) << c.name;
  }
}

// The package manager, and the names under which the system-requirements service knows the
// distribution and release, for the same files.
TEST(SystemSetup, NamesManagerDistributionAndReleaseForRealOsReleaseFiles) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view manager;
    std::string_view distribution;
    std::string_view release;
    std::string_view system;
  };
  const std::vector<Case> cases = {
      {"Ubuntu 22.04", UBUNTU_22_04, "apt-get", "ubuntu", "22.04", "Ubuntu 22.04.4 LTS"},
      {"Ubuntu 24.04", UBUNTU_24_04, "apt-get", "ubuntu", "24.04", "Ubuntu 24.04.1 LTS"},
      {"Ubuntu 23.10", UBUNTU_23_10, "apt-get", "", "", "Ubuntu 23.10"},
      // A derivative numbers its releases its own way: the Ubuntu release it follows counts.
      {"Linux Mint 21.3", LINUX_MINT_21_3, "apt-get", "ubuntu", "22.04", "Linux Mint 21.3"},
      {"Debian 11", DEBIAN_11, "apt-get", "debian", "11", "Debian GNU/Linux 11 (bullseye)"},
      {"Debian 12", DEBIAN_12, "apt-get", "debian", "12", "Debian GNU/Linux 12 (bookworm)"},
      {"Rocky Linux 9", ROCKY_9, "dnf", "rockylinux", "9", "Rocky Linux 9.3 (Blue Onyx)"},
      {"AlmaLinux 8", ALMA_8, "dnf", "redhat", "8", "AlmaLinux 8.10 (Cerulean Leopard)"},
      {"RHEL 9", RHEL_9, "dnf", "redhat", "9", "Red Hat Enterprise Linux 9.4 (Plow)"},
      {"Amazon Linux 2", AMAZON_LINUX_2, "dnf", "", "", "Amazon Linux 2"},
      {"openSUSE Leap 15.6", OPENSUSE_LEAP_15_6, "zypper", "opensuse", "15.6", "openSUSE Leap 15.6"},
      {"SLES 15 SP5", SLES_15_SP5, "zypper", "sle", "15.5", "SUSE Linux Enterprise Server 15 SP5"},
      {"openSUSE Tumbleweed", OPENSUSE_TUMBLEWEED, "zypper", "", "", "openSUSE Tumbleweed"},
      {"Fedora 40", FEDORA_40, "dnf", "", "", "Fedora Linux 40 (Container Image)"},
      {"Alpine 3.19", ALPINE_3_19, "", "", "", "Alpine Linux v3.19"},
      {"Arch Linux", ARCH, "", "", "", "Arch Linux"},
      {"Raspberry Pi OS", "ID=raspbian\nID_LIKE=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n", "apt-get",
       "debian", "12", "this Linux distribution"},
      {"Ubuntu 23.04, no long-term release", "ID=ubuntu\nVERSION_ID=\"23.04\"\nVERSION_CODENAME=lunar\n", "apt-get", "",
       "", "this Linux distribution"},
      {"CentOS 7", "ID=\"centos\"\nID_LIKE=\"rhel fedora\"\nVERSION_ID=\"7\"\n", "dnf", "centos", "7",
       "this Linux distribution"},
      {"empty", "", "", "", "", "this Linux distribution"},
      {"a name that is not UTF-8", "ID=debian\nVERSION_ID=12\nPRETTY_NAME=\"\xff\"\n", "apt-get", "debian", "12",
       "this Linux distribution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemSetup setup = system_setup(parse_os_release(c.text));
    EXPECT_EQ(setup.manager, c.manager);
    EXPECT_EQ(setup.distribution, c.distribution);
    EXPECT_EQ(setup.release, c.release);
    EXPECT_EQ(setup.system, c.system);
    EXPECT_FALSE(setup.install);
    EXPECT_FALSE(setup.superuser);
  }
}

TEST(ParseOsRelease, ReadsValuesAsTheShellWould) {
  struct Case {
    std::string_view line;
    std::optional<std::string> value;  // of KEY; nothing when the line is skipped
  };
  const std::vector<Case> cases = {
      {"KEY=bare", "bare"},
      {"KEY=\"double quoted\"", "double quoted"},
      {"KEY='single quoted'", "single quoted"},
      {"KEY=", ""},
      {"KEY=\"\"", ""},
      {"KEY=\"a \\\"b\\\" \\$c \\`d\\` e\\\\f\"", "a \"b\" $c `d` e\\f"},
      {"KEY=\"kept \\n backslash\"", "kept \\n backslash"},
      {"KEY='no \\\" escapes'", "no \\\" escapes"},
      {"KEY=joined\"quoted \"'and single'", "joinedquoted and single"},
      {"KEY=escaped\\ space", "escaped space"},
      {"KEY=crlf\r", "crlf"},
      {"  KEY=indented", "indented"},
      {"KEY=value   # a comment", "value"},
      {"KEY=two words", std::nullopt},
      {"KEY=\"unclosed", std::nullopt},
      {"KEY='unclosed", std::nullopt},
      {"KEY = spaced", std::nullopt},
      {"export KEY=value", std::nullopt},
      {"#KEY=commented", std::nullopt},
  };
  for (const Case& c : cases) {
    const OsRelease parsed = parse_os_release(c.line);
    const auto found = parsed.find("KEY");
    const std::optional<std::string> value =
        found == parsed.end() ? std::nullopt : std::optional<std::string>(found->second);
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(ParseOsRelease, TheLastAssignmentWins) {
  const OsRelease parsed = parse_os_release("ID=debian\nID_LIKE=\"a b\"\nID=ubuntu\nbroken line\nID='x\n");
  EXPECT_EQ(parsed, (OsRelease{{"ID", "ubuntu"}, {"ID_LIKE", "a b"}}));
}

TEST(BinaryRepositoryUrl, AppendsThePlatformsPathToTheBaseWithOrWithoutTrailingSlash) {
  for (const std::string_view base :
       {"https://ppm.example.com/cran", "https://ppm.example.com/cran/", "https://ppm.example.com/cran//"}) {
    EXPECT_EQ(binary_repository_url(base, "jammy"), "https://ppm.example.com/cran/__linux__/jammy/latest") << base;
  }
}

TEST(BinaryRepositoryBase, TheEnvironmentsValueReplacesTheBuildsWhenNotEmpty) {
  EXPECT_EQ(binary_repository_base(std::nullopt), build::DEFAULT_BINARY_REPOSITORY);
  EXPECT_EQ(binary_repository_base(""), build::DEFAULT_BINARY_REPOSITORY);
  EXPECT_EQ(binary_repository_base("http://127.0.0.1:8080/cran"), "http://127.0.0.1:8080/cran");
}

}  // namespace
}  // namespace corvel
