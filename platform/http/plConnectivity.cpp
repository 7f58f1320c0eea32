// Whether the machine is on a network: an interface that is up with a carrier, is not the
// loopback, holds an address beyond its own link and carries a default route of the same
// address family. The routes are
// read over netlink (not /proc/net, which shows the process's first thread's namespace), so a
// thread moved into another network namespace gets that namespace's answer.
#include "platform/http/plHttp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace Plat {

namespace {

// A route table dump is a few kilobytes a message batch; the loop ends on NLMSG_DONE.
constexpr size_t nNetlinkBuffer = 32768;
constexpr int nMaxBatches = 4096;

// A default route's interfaces, with its address family.
struct RouteExit
{
    int nFamily;
    int nIndex;
};

void AddRouteInterfaces(const rtmsg* r, size_t nLength, std::vector<RouteExit>& oifs)
{
    if (r->rtm_dst_len != 0 || r->rtm_type != RTN_UNICAST || r->rtm_table == RT_TABLE_LOCAL)
        return;
    const rtattr* a = RTM_RTA(r);
    size_t n = nLength;
    for (; RTA_OK(a, n); a = RTA_NEXT(a, n))
    {
        if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int))
        {
            int nIndex = 0;
            std::memcpy(&nIndex, RTA_DATA(a), sizeof(int));
            oifs.push_back({r->rtm_family, nIndex});
        }
        else if (a->rta_type == RTA_MULTIPATH)
        {
            const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
            size_t nLeft = RTA_PAYLOAD(a);
            while (nLeft >= sizeof(rtnexthop) && nh->rtnh_len >= sizeof(rtnexthop) && nh->rtnh_len <= nLeft)
            {
                oifs.push_back({r->rtm_family, nh->rtnh_ifindex});
                const size_t nStep = RTNH_ALIGN(nh->rtnh_len);
                nLeft = nStep < nLeft ? nLeft - nStep : 0;
                nh = RTNH_NEXT(nh);
            }
        }
    }
}

// The interfaces that carry a default route (IPv4 or IPv6); false when the table cannot be read.
bool DefaultRouteInterfaces(std::vector<RouteExit>& oifs)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    struct
    {
        nlmsghdr nh;
        rtmsg rt;
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool bOk = sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
               ssize_t(req.nh.nlmsg_len);
    std::vector<char> buf(nNetlinkBuffer);
    bool bDone = false;
    for (int nBatch = 0; bOk && !bDone && nBatch < nMaxBatches; ++nBatch)
    {
        const ssize_t nRead = recv(fd, buf.data(), buf.size(), 0);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead <= 0)
        {
            bOk = false;
            break;
        }
        size_t nLeft = size_t(nRead);
        for (const auto* nh = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(nh, nLeft);
             nh = NLMSG_NEXT(nh, nLeft))
        {
            if (nh->nlmsg_type == NLMSG_DONE)
            {
                bDone = true;
                break;
            }
            if (nh->nlmsg_type == NLMSG_ERROR)
            {
                bOk = false;
                break;
            }
            if (nh->nlmsg_type == RTM_NEWROUTE && nh->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)))
                AddRouteInterfaces(static_cast<const rtmsg*>(NLMSG_DATA(nh)), RTM_PAYLOAD(nh), oifs);
        }
    }
    close(fd);
    return bOk && bDone;
}

// An address that reaches past its own link.
bool IsRoutableAddress(const sockaddr* pAddress)
{
    if (pAddress->sa_family == AF_INET)
    {
        const uint32_t u = ntohl(reinterpret_cast<const sockaddr_in*>(pAddress)->sin_addr.s_addr);
        return u != 0 && (u >> 16) != 0xA9FE; // 169.254/16
    }
    if (pAddress->sa_family == AF_INET6)
    {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(pAddress)->sin6_addr;
        return !IN6_IS_ADDR_UNSPECIFIED(&a) && !IN6_IS_ADDR_LINKLOCAL(&a) && !IN6_IS_ADDR_LOOPBACK(&a);
    }
    return false;
}

bool ReadConnected()
{
    std::vector<RouteExit> oifs;
    if (!DefaultRouteInterfaces(oifs) || oifs.empty())
        return false;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return false;
    bool bConnected = false;
    for (const ifaddrs* p = pList; p && !bConnected; p = p->ifa_next)
    {
        const unsigned uFlags = p->ifa_flags;
        if (!p->ifa_addr || !(uFlags & IFF_UP) || !(uFlags & IFF_RUNNING) || (uFlags & IFF_LOOPBACK) ||
            !IsRoutableAddress(p->ifa_addr))
            continue;
        // An IPv4 alias is listed under its label ("eth0:1"); the route names the device.
        char szName[IF_NAMESIZE + 1] = {};
        std::strncpy(szName, p->ifa_name, IF_NAMESIZE);
        if (char* pColon = std::strchr(szName, ':'))
            *pColon = '\0';
        const int nIndex = int(if_nametoindex(szName));
        // The address and the route of one family.
        const int nFamily = p->ifa_addr->sa_family;
        bConnected = nIndex > 0 && std::any_of(oifs.begin(), oifs.end(), [&](const RouteExit& r) {
                         return r.nIndex == nIndex && r.nFamily == nFamily;
                     });
    }
    freeifaddrs(pList);
    return bConnected;
}

// The answer is kept until the kernel reports a change of a link, an address or a route: every
// request asks, and reading the tables costs far more than a request to a near server. The
// reports come on a netlink socket of the namespace, queued as the change is made.
struct ConnectedCache
{
    std::mutex m;
    int nWatch = -1;
    ino_t uNamespace = 0;
    dev_t uNamespaceDev = 0;
    bool bKnown = false;
    bool bConnected = false;
};

ConnectedCache& Cache()
{
    static ConnectedCache s_Cache;
    return s_Cache;
}

int OpenChangeWatch()
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a change was reported since the last look (a lost report counts as one).
bool TakeChanges(int fd)
{
    char buf[8192];
    bool bChanged = false;
    for (;;)
    {
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0)
            bChanged = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return bChanged || !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
}

} // namespace

bool HttpIsConnected()
{
    // The calling thread's namespace: another one starts the cache over.
    struct stat ns{};
    if (stat("/proc/thread-self/ns/net", &ns) != 0)
        return ReadConnected();
    ConnectedCache& c = Cache();
    std::lock_guard<std::mutex> lock(c.m);
    if (c.nWatch < 0 || c.uNamespace != ns.st_ino || c.uNamespaceDev != ns.st_dev)
    {
        if (c.nWatch >= 0)
            close(c.nWatch);
        c.bKnown = false;
        // Watched before the tables are read: a change meanwhile is seen at the next call.
        c.nWatch = OpenChangeWatch();
        if (c.nWatch < 0)
            return ReadConnected();
        c.uNamespace = ns.st_ino;
        c.uNamespaceDev = ns.st_dev;
    }
    if (TakeChanges(c.nWatch))
        c.bKnown = false;
    if (!c.bKnown)
    {
        c.bConnected = ReadConnected();
        c.bKnown = true;
    }
    return c.bConnected;
}

} // namespace Plat
