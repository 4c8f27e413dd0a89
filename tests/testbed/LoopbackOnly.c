// Preloaded into servers that tests start and that cannot be told where to listen (openssl ocsp
// listens on every interface): a bind to the wildcard address becomes a bind to 127.0.0.1.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

int bind(int fd, const struct sockaddr* address, socklen_t length) {
    static int (*realBind)(int, const struct sockaddr*, socklen_t);
    if (realBind == NULL) {
        realBind = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "bind");
    }
    if (address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in v4;
        memcpy(&v4, address, sizeof v4);
        if (v4.sin_addr.s_addr == htonl(INADDR_ANY)) {
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return realBind(fd, (const struct sockaddr*)&v4, sizeof v4);
        }
    } else if (address->sa_family == AF_INET6 && length >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 v6;
        memcpy(&v6, address, sizeof v6);
        if (IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr)) {
            // A dual-stack socket bound to the IPv4-mapped loopback address takes connections
            // to 127.0.0.1 only.
            static const unsigned char mappedLoopback[16] = {0, 0, 0,    0,    0,   0, 0, 0,
                                                             0, 0, 0xff, 0xff, 127, 0, 0, 1};
            memcpy(&v6.sin6_addr, mappedLoopback, sizeof mappedLoopback);
            return realBind(fd, (const struct sockaddr*)&v6, sizeof v6);
        }
    }
    return realBind(fd, address, length);
}
