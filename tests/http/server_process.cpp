#include "tests/http/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vemba::testing {

namespace {

unsigned short free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

std::string source_folder() {
    const char* root = std::getenv("VEMBA_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/tests/http";
}

bool wait_for_port(unsigned short port) {
    for (int i = 0; i < 1000; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

server_process::~server_process() { stop(); }

bool server_process::spawn(const std::vector<std::string>& argv, int* stdout_fd) {
    int out[2] = {-1, -1};
    if (stdout_fd != nullptr && ::pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // A server never outlives the test that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (stdout_fd != nullptr) ::dup2(out[1], STDOUT_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (stdout_fd != nullptr) {
        ::close(out[1]);
        *stdout_fd = out[0];
    }
    return true;
}

bool server_process::start_script(const std::string& script, const std::vector<std::string>& args) {
    const std::string path = script.rfind('/', 0) == 0 ? script : source_folder() + "/" + script;
    std::vector<std::string> argv = {"/usr/bin/python3", path};
    argv.insert(argv.end(), args.begin(), args.end());
    int out = -1;
    if (!spawn(argv, &out)) return false;
    std::string line;
    char c;
    pollfd p{out, POLLIN, 0};
    while (line.size() < 16 && ::poll(&p, 1, 10000) == 1 && ::read(out, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(out);
    port_ = static_cast<unsigned short>(std::atoi(line.c_str()));
    return port_ != 0;
}

bool server_process::start_nginx(const std::string& static_body) {
    char templ[] = "/tmp/vemba-nginx-XXXXXX";
    if (::mkdtemp(templ) == nullptr) return false;
    folder_ = templ;
    std::filesystem::create_directories(folder_ + "/www");
    write_file(folder_ + "/www/index.html", static_body);
    write_file(folder_ + "/www/chunked.shtml",
               "first part, <!--# echo var=\"host\" -->, last part\n");
    port_ = free_port();
    std::string user_line;
    if (::geteuid() == 0) {
        // Run as ourselves: root would otherwise hand the work to "nobody".
        const passwd* pw = ::getpwuid(::geteuid());
        user_line = std::string("user ") + (pw != nullptr ? pw->pw_name : "root") + ";\n";
    }
    const std::string& d = folder_;
    write_file(d + "/nginx.conf",
               user_line +
                   "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                   "pid " +
                   d + "/nginx.pid;\nerror_log " + d +
                   "/error.log info;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  access_log off;\n"
                   "  client_body_temp_path " +
                   d + "/body;\n  proxy_temp_path " + d +
                   "/proxy;\n"
                   "  fastcgi_temp_path " +
                   d + "/fastcgi;\n  uwsgi_temp_path " + d +
                   "/uwsgi;\n"
                   "  scgi_temp_path " +
                   d +
                   "/scgi;\n"
                   "  server {\n"
                   "    listen 127.0.0.1:" +
                   std::to_string(port_) +
                   ";\n"
                   "    root " +
                   d +
                   "/www;\n"
                   "    location ~ \\.shtml$ { ssi on; ssi_types *; }\n"
                   "    location /echo {\n"
                   "      return 200 \"$request_method $request_uri $http_host $content_length\";\n"
                   "    }\n"
                   "  }\n"
                   "}\n");
    if (!spawn({"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"},
               nullptr)) {
        return false;
    }
    return wait_for_port(port_);
}

void server_process::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

}  // namespace vemba::testing
