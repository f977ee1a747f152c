#include "platform/codesign/codesign.h"

namespace vemba::codesign {

// The root that release installers chain to. Its key is kept offline.
const std::string& pinned_release_root() {
    static const std::string pem = R"PEM(
-----BEGIN CERTIFICATE-----
MIIB1zCCAV6gAwIBAgIBATAKBggqhkjOPQQDAjA1MRswGQYDVQQDDBJWZW1iYSBS
ZWxlYXNlIFJvb3QxFjAUBgNVBAoMDU1pcmVsdGEsIEluYy4wHhcNMjYwMTAxMDAw
MDAwWhcNNDYwMTAxMDAwMDAwWjA1MRswGQYDVQQDDBJWZW1iYSBSZWxlYXNlIFJv
b3QxFjAUBgNVBAoMDU1pcmVsdGEsIEluYy4wdjAQBgcqhkjOPQIBBgUrgQQAIgNi
AATc0i89gsDaMnCiwH4iPNmfxQEwo0Omn+ayq6UXNGW3JdseiLUH7ZxZnj+l49dt
XWFdqB2s8Qek048oTmLD+ryBh5hWDCWGRzzGDAxJ7+R6uP2b8ktgbkcJkmAgGBgj
DdmjQjBAMA8GA1UdEwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMB0GA1UdDgQW
BBQ2y1cdBGo34E9V2iTo2kpoXl5CpjAKBggqhkjOPQQDAgNnADBkAjAfdtV9ZnVe
SOTnKrDLkx8t/jaefPYx0BGGS6F8P28IeiDyroTCeZpQN+yAC/+zflECMDtpufF5
tAH+ZuCj2GWZasC2CHEkt/zTKNMuL7OWLv5Y4WFuZnppQdChq6UtR/iTbQ==
-----END CERTIFICATE-----
)PEM";
    return pem;
}

}  // namespace vemba::codesign
