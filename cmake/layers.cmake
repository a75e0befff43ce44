# The layers of the source tree and the include edges each may use: the one table from which the
# build takes the library's folders and against which the layer check (check_layers.cmake, run
# by the suite) tests every #include. A folder includes only the folders listed for it, the
# public headers (audcap/...) and itself.
#
#   tools/, plugins/   clients: the public headers and the client toolkit (python/ too;
#                      tools/audcap/log/, the round-the-clock logger, is part of the tool and
#                      uses the tool's files)
#   stream             the stream layer, a client of audcap.h: public headers, platform, toolkit
#   client             the client toolkit: error text, card choice, list grammar; public headers only
#   api                the exported generations
#   module             the process-wide objects, load and unload
#   core               device object and command dispatcher
#   capture            event thread component, capture thread, fetch and delivery
#   vcard              the virtual card (a stand-in for the kernel driver)
#   driver             the driver call and the simulated driver
#   lifecycle          the component framework
#   errors             error codes, records, error manager, trace scopes
#   platform           the only code that calls the operating system

# The library's folders, lowest first.
set(AUDCAP_LIBRARY_LAYERS platform errors lifecycle driver capture vcard core module api)

set(AUDCAP_LAYER_platform "")
set(AUDCAP_LAYER_errors platform)
set(AUDCAP_LAYER_lifecycle errors platform)
set(AUDCAP_LAYER_driver lifecycle errors platform)
set(AUDCAP_LAYER_capture driver lifecycle errors platform)
set(AUDCAP_LAYER_vcard driver lifecycle errors platform)
set(AUDCAP_LAYER_core capture driver lifecycle errors platform)
set(AUDCAP_LAYER_module core capture driver lifecycle errors platform)
set(AUDCAP_LAYER_api module core capture driver lifecycle errors platform)
# The clients' folders, lowest first: built apart from the library, on its public headers.
set(AUDCAP_CLIENT_LAYERS client stream)
set(AUDCAP_LAYER_client "")
set(AUDCAP_LAYER_stream client platform)
# What tools/, plugins/ and python/ may include besides the public headers.
set(AUDCAP_LAYER_clients client)
