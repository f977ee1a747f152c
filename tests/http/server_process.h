// Servers the HTTP and packet tests start and stop themselves: a script of
// this folder that prints its port, or nginx with a configuration of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vemba::testing {

// A child process; killed and reaped by the destructor.
class server_process {
  public:
    server_process() = default;
    ~server_process();
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    // Runs a python script of tests/http (or the script at an absolute path)
    // with `args`, and reads the port it prints on its first line. False when
    // it did not start.
    bool start_script(const std::string& script, const std::vector<std::string>& args = {});
    // Runs nginx on a free loopback port with a configuration and temporary
    // folders under a new folder of its own, as the current user. The
    // document root holds "index.html" (`static_body`) and "chunked.shtml"
    // (served through SSI, so with the chunked coding); "/echo" answers with
    // the method, URI, Host and Content-Length it parsed.
    bool start_nginx(const std::string& static_body);
    void stop();

    unsigned short port() const { return port_; }
    const std::string& folder() const { return folder_; }

  private:
    bool spawn(const std::vector<std::string>& argv, int* stdout_fd);

    pid_t pid_ = -1;
    unsigned short port_ = 0;
    std::string folder_;
};

// The source folder of these tests.
std::string source_folder();
// True once something accepts connections on 127.0.0.1:port (~10 s at most).
bool wait_for_port(unsigned short port);

}  // namespace vemba::testing
