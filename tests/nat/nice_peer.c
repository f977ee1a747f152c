/* nice_peer --name NAME --peer PEER --dir DIR --role controlling|controlled
 * An ICE peer we did not write: one libnice agent (RFC 5245 mode, UDP, one
 * component) that speaks ice_probe's file exchange. It gathers, writes its
 * credentials and candidates to DIR/NAME.cand as SDP lines, waits for
 * DIR/PEER.cand, connects, and sends "hello from NAME" every 100 ms until it
 * has received the peer's hello (and a second longer). Prints "candidate
 * TYPE ADDRESS" per local IPv4 candidate, "connected" and "received: TEXT".
 * Exit status 0 when the hello came, 1 on a failure or after 60 s, 2 on a
 * usage error. */
#include <arpa/inet.h>
#include <nice/agent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* name = NULL;
static const char* peer = NULL;
static const char* dir = NULL;
static gboolean controlling = FALSE;
static NiceAgent* agent = NULL;
static guint stream_id = 0;
static GMainLoop* loop = NULL;
static int exit_status = 1;
static gboolean greeted = FALSE;
static gboolean ready = FALSE;
static int sends_after_greeting = 0;

static const char* type_name(NiceCandidateType type) {
    switch (type) {
        case NICE_CANDIDATE_TYPE_HOST:
            return "host";
        case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
            return "srflx";
        case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
            return "prflx";
        case NICE_CANDIDATE_TYPE_RELAYED:
            return "relay";
    }
    return "?";
}

static void fail(const char* why) {
    fprintf(stderr, "nice_peer: %s\n", why);
    exit_status = 1;
    g_main_loop_quit(loop);
}

static gboolean say_hello(gpointer unused) {
    (void)unused;
    if (!ready) return G_SOURCE_CONTINUE;
    gchar* text = g_strdup_printf("hello from %s", name);
    nice_agent_send(agent, stream_id, 1, (guint)strlen(text), text);
    g_free(text);
    if (greeted && ++sends_after_greeting >= 10) {
        exit_status = 0;
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

static void on_receive(NiceAgent* a, guint stream, guint component, guint size, gchar* data,
                       gpointer unused) {
    (void)a, (void)stream, (void)component, (void)unused;
    if (greeted || size < 11 || strncmp(data, "hello from ", 11) != 0) return;
    greeted = TRUE;
    printf("received: %.*s\n", (int)size, data);
    fflush(stdout);
}

static void on_state(NiceAgent* a, guint stream, guint component, guint state, gpointer unused) {
    (void)a, (void)stream, (void)component, (void)unused;
    if (state == NICE_COMPONENT_STATE_READY && !ready) {
        ready = TRUE;
        printf("connected\n");
        fflush(stdout);
    } else if (state == NICE_COMPONENT_STATE_FAILED) {
        fail("the checks failed");
    }
}

static gboolean read_peer(gpointer unused) {
    (void)unused;
    gchar* path = g_strdup_printf("%s/%s.cand", dir, peer);
    gchar* text = NULL;
    const gboolean found = g_file_get_contents(path, &text, NULL, NULL);
    g_free(path);
    if (!found) return G_SOURCE_CONTINUE;
    gchar** lines = g_strsplit(text, "\n", -1);
    const gchar* ufrag = NULL;
    const gchar* pwd = NULL;
    GSList* candidates = NULL;
    for (gchar** line = lines; *line != NULL; ++line) {
        g_strchomp(*line);
        if (g_str_has_prefix(*line, "a=ice-ufrag:")) ufrag = *line + 12;
        if (g_str_has_prefix(*line, "a=ice-pwd:")) pwd = *line + 10;
        if (g_str_has_prefix(*line, "a=candidate:")) {
            NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(agent, stream_id, *line);
            if (c != NULL) candidates = g_slist_append(candidates, c);
        }
    }
    if (ufrag == NULL || pwd == NULL) {
        fail("the peer's file has no credentials");
    } else {
        nice_agent_set_remote_credentials(agent, stream_id, ufrag, pwd);
        if (nice_agent_set_remote_candidates(agent, stream_id, 1, candidates) <= 0) {
            fail("libnice took none of the peer's candidates");
        }
    }
    g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
    g_strfreev(lines);
    g_free(text);
    return G_SOURCE_REMOVE;
}

static void on_gathered(NiceAgent* a, guint stream, gpointer unused) {
    (void)a, (void)unused;
    gchar* ufrag = NULL;
    gchar* pwd = NULL;
    nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
    GString* out = g_string_new(NULL);
    g_string_append_printf(out, "a=ice-ufrag:%s\na=ice-pwd:%s\n", ufrag, pwd);
    GSList* local = nice_agent_get_local_candidates(agent, stream, 1);
    for (GSList* it = local; it != NULL; it = it->next) {
        NiceCandidate* c = it->data;
        if (nice_address_ip_version(&c->addr) != 4) continue;
        gchar ip[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&c->addr, ip);
        printf("candidate %s %s:%u\n", type_name(c->type), ip, nice_address_get_port(&c->addr));
        gchar* line = nice_agent_generate_local_candidate_sdp(agent, c);
        g_string_append_printf(out, "%s\n", line);
        g_free(line);
    }
    fflush(stdout);
    g_slist_free_full(local, (GDestroyNotify)nice_candidate_free);
    gchar* path = g_strdup_printf("%s/%s.cand", dir, name);
    gchar* temporary = g_strdup_printf("%s.tmp", path);
    if (!g_file_set_contents(temporary, out->str, -1, NULL) || rename(temporary, path) != 0) {
        fail("cannot write the candidate file");
    }
    g_free(temporary);
    g_free(path);
    g_string_free(out, TRUE);
    g_free(ufrag);
    g_free(pwd);
    g_timeout_add(50, read_peer, NULL);
}

static gboolean time_out(gpointer unused) {
    (void)unused;
    fail(greeted ? "time out" : "no hello from the peer within 60 s");
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    const char* role = NULL;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--name") == 0)
            name = argv[i + 1];
        else if (strcmp(argv[i], "--peer") == 0)
            peer = argv[i + 1];
        else if (strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
        else if (strcmp(argv[i], "--role") == 0)
            role = argv[i + 1];
    }
    if (name == NULL || peer == NULL || dir == NULL || role == NULL ||
        (strcmp(role, "controlling") != 0 && strcmp(role, "controlled") != 0)) {
        fprintf(
            stderr,
            "usage: nice_peer --name NAME --peer PEER --dir DIR --role controlling|controlled\n");
        return 2;
    }
    controlling = strcmp(role, "controlling") == 0;
    loop = g_main_loop_new(NULL, FALSE);
    agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245);
    g_object_set(agent, "controlling-mode", controlling, "ice-tcp", FALSE, "upnp", FALSE, NULL);
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathered), NULL);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
    stream_id = nice_agent_add_stream(agent, 1);
    nice_agent_attach_recv(agent, stream_id, 1, g_main_loop_get_context(loop), on_receive, NULL);
    if (stream_id == 0 || !nice_agent_gather_candidates(agent, stream_id)) {
        fprintf(stderr, "nice_peer: gathering did not start\n");
        return 1;
    }
    g_timeout_add(100, say_hello, NULL);
    g_timeout_add_seconds(60, time_out, NULL);
    g_main_loop_run(loop);
    g_object_unref(agent);
    g_main_loop_unref(loop);
    return exit_status;
}
