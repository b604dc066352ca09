# The program's version, 0.1.0 and the build number (MTRK_BUILD_NUMBER in the root
# CMakeLists.txt). Only src/app/BuildVersion.cpp reads it, so that a program of another
# build number can be linked from the same objects but that one.
set(MTRK_APP_VERSION ${PROJECT_VERSION})

# Outside addresses and keys of the program. Each can be overridden at configure
# time, and at run time key by key in the "Services" section of mtrkorvane.conf.
set(MTRK_DEFAULT_REPORT_URL "https://report.korvane.net" CACHE STRING "Report server (HTTPS, no path)")
set(MTRK_DEFAULT_TARGETS "game1.korvane.net,game2.korvane.net" CACHE STRING "Built-in trace objects, comma-separated")
set(MTRK_UPDATE_INFO_URL "https://report.korvane.net/soft/mtrkorvane/ver.txt" CACHE STRING "Version file of the update server")
set(MTRK_IPINFO_SERVICE1_URL "https://ifconfig.co/json" CACHE STRING "IP-information service 1")
set(MTRK_IPINFO_SERVICE2_URL "https://ipinfo.io/json" CACHE STRING "IP-information service 2")
set(MTRK_IPINFO_SERVICE3_URL "https://api.myip.com/" CACHE STRING "IP-information service 3")
set(MTRK_NETWORK_DB_URL "https://netdb.korvane.net/api/ip-info" CACHE STRING "Network-database service")
set(MTRK_NETWORK_DB_API_KEY "3f1c9e2a-6b4d-4e07-a9c8-5d2f10b7e64c" CACHE STRING "Key of the network-database service")
set(MTRK_PUBLIC_SITES "https://www.google.com,https://www.cloudflare.com,https://www.wikipedia.org,https://www.microsoft.com,https://www.amazon.com,https://www.apple.com" CACHE STRING "Six public sites of the availability check, comma-separated")
set(MTRK_CA_FILE "" CACHE STRING "Extra CA bundle for servers with a private CA")
set(MTRK_UPDATE_PUBLIC_KEY "" CACHE STRING "Publisher's Ed25519 public key (base64 of the raw 32 bytes or of the DER form)")
