// The sandbox network: loopback stand-ins for the mixnet, its directory services and the relay server.
#pragma once
