# Settings of the deliverable: fixed at build time, compiled into one generated header that both the
# client and the helper include. The defaults are development values (reserved example domains,
# made-up keys); a release overrides them on the cmake command line. At run time a JSON file named by
# TUNVEXA_SETTINGS_FILE may replace any of them unless TUNVEXA_ALLOW_SETTINGS_OVERRIDE is off.

set(TUNVEXA_DEFAULT_API_ORIGIN "https://account.tunvexa.example" CACHE STRING "Default account server origin")
# 31 printable ASCII characters each.
set(TUNVEXA_AUTHCODE_KEY "dev-authcode-key-0123456789abcd" CACHE STRING "Envelope key of ucAuthcode")
set(TUNVEXA_PAIR_DECODE_KEY "dev-pair-decode-key-0123456789a" CACHE STRING "Envelope key of licenseDecodePart")
# 32 printable ASCII characters: its bytes are the AES-256 key of the endpoint-list container.
set(TUNVEXA_ENDPOINT_LIST_KEY "dev-endpoint-list-key-0123456789" CACHE STRING "AES-256 key of the endpoint lists")
set(TUNVEXA_ENDPOINT_LIST_URL_1 "https://cdn-a.tunvexa.example/static/logo.png" CACHE STRING "First endpoint-list location")
set(TUNVEXA_ENDPOINT_LIST_URL_2 "https://cdn-b.tunvexa.example/static/logo.png" CACHE STRING "Second endpoint-list location")
set(TUNVEXA_MASK_DOMAIN "tunvexa.example" CACHE STRING "Domain that masks server names in the log")
set(TUNVEXA_REMOTE_RESOLVER "https://1.1.1.1/dns-query" CACHE STRING "Resolver used through the proxy")
set(TUNVEXA_LOCAL_RESOLVER "223.5.5.5" CACHE STRING "Resolver used for direct traffic")
set(TUNVEXA_DELAY_TEST_URL "https://www.gstatic.com/generate_204" CACHE STRING "https:// page the tunnel core's delay test fetches through each server")
set(TUNVEXA_WEBSITE_URL "https://www.tunvexa.example" CACHE STRING "Website opened from the settings tab")
set(TUNVEXA_WEBSITE_LABEL "www.tunvexa.example" CACHE STRING "Label of the website row")
set(TUNVEXA_HELPER_TEAM_ID "TUNVEXADEV" CACHE STRING "Signing team the helper admits")
set(TUNVEXA_HELPER_TRUST_ANCHOR "/etc/tunvexa/trust-anchor.pem" CACHE STRING "Trust anchor certificate of client signatures")
set(TUNVEXA_HELPER_SOCKET_PATH "/var/run/tunvexa/com.tunvexa.client.helper.sock" CACHE STRING "Socket the helper listens on (its directory is the helper's own)")
# The one tunnel core the helper runs as root, with the rule sets it hands that core in the same directory;
# both must be owned by root and writable by nobody else, down the whole directory chain.
set(TUNVEXA_HELPER_CORE_PATH "/usr/libexec/tunvexa/sing-box" CACHE STRING "Tunnel core the helper runs")
set(TUNVEXA_HELPER_STATE_DIRECTORY "/var/lib/tunvexa" CACHE STRING "Root-only directory of the helper's core configuration")
# Who may change the computer's network through the helper: polkit decides on the action (its policy file
# is packaged), and where no polkit answers, membership of the group (the package creates it).
set(TUNVEXA_HELPER_NETWORK_GROUP "tunvexa" CACHE STRING "Group whose members may connect and disconnect the tunnel where polkit does not answer")
set(TUNVEXA_HELPER_NETWORK_ACTION "com.tunvexa.client.manage-network")
set(TUNVEXA_PRIVILEGED_BACKEND "local" CACHE STRING "Privileged channel backend: local or helper")
option(TUNVEXA_ALLOW_SETTINGS_OVERRIDE "Honour TUNVEXA_SETTINGS_FILE at run time" ON)

if(NOT TUNVEXA_DELAY_TEST_URL MATCHES "^https://")
  message(FATAL_ERROR "TUNVEXA_DELAY_TEST_URL must be an https:// URL: the tunnel core replaces any other")
endif()

if(TUNVEXA_ALLOW_SETTINGS_OVERRIDE)
  set(TUNVEXA_ALLOW_SETTINGS_OVERRIDE_VALUE true)
else()
  set(TUNVEXA_ALLOW_SETTINGS_OVERRIDE_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deliverable_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/deliverable_defaults.h @ONLY)
