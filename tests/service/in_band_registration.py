"""In-band registration for the slixmpp devices of the tests: a client
registers its own address's user name with its password before it signs
in, as anyone may on the local service.

    register_in_band(client, force=True, registered=None, refused=None)

on a slixmpp.ClientXMPP not yet connected. `registered()` follows an
accepted registration, `refused(error)` a refused or unanswered one (an
account taken at an earlier run, say); without it a refusal is let be and
signing in tells.
"""
from slixmpp.exceptions import IqError, IqTimeout


def register_in_band(client, force=True, registered=None, refused=None):
    client.register_plugin("xep_0077")
    client["xep_0077"].force_registration = force
    # slixmpp 1.8 holds every stanza until the session starts, the
    # registration request included; in-band registration comes before
    # authentication, so let it through.
    client._always_send_everything = True

    async def on_register(_):
        iq = client.Iq()
        iq["type"] = "set"
        iq["register"]["username"] = client.boundjid.user
        iq["register"]["password"] = client.password
        try:
            await iq.send()
        except (IqError, IqTimeout) as error:
            if refused:
                refused(error)
            return
        if registered:
            registered()

    client.add_event_handler("register", on_register)
