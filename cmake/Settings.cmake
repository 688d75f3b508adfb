# Deployment settings: they reach C++ through a generated header and the page through Vite's define.
set(OMR_ACCOUNT_HOST "account.melvar.com" CACHE STRING "Host of the account service (https only)")
set(OMR_UPDATE_HOST "account.melvar.com" CACHE STRING "Host of the update endpoint")
set(OMR_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzNGMkE3NkQ0RjFCMEQ1MwpSV1JURFJ0UGJhZnl3MG5DZ1ZmZmxOS2JjSkZWYVdTNVRTMVFtZ2d5c0ZvYzBFRGI0M1c5bWh4Ygo="
  CACHE STRING "Base64 of the updater's minisign public-key file")
set(OMR_HOME_URL "https://account.melvar.com/" CACHE STRING "Home page opened from the settings view")
set(OMR_EXTRA_CA_FILE "" CACHE STRING "Extra CA file trusted by the HTTP stack besides the system roots")
option(OMR_BUILD_TESTS "Build tests, benchmarks and stand-ins" ON)
option(OMR_TEST_HOOKS "Compile the switches that only tests use" OFF)
