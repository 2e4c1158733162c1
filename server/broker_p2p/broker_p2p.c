/* Point-to-point delivery for mosquitto.
 *
 * The signalling broker must hand every publication on
 * "<parent topic>/p2p/<client id>" to the client with that id, whether or not
 * it subscribed to anything. mosquitto has no such rule, so this plugin
 * (plugin interface v5) watches every incoming publication: a p2p one is
 * copied to exactly the named client with mosquitto_broker_publish_copy, and
 * the original is refused so that no subscriber gets it a second time.
 * Publications on other topics go through untouched.
 *
 * Runs inside the broker's single thread; loaded with "plugin <path>" in the
 * broker's configuration. Built without sanitizers because the broker is not.
 */
#include <stdio.h>
#include <string.h>

#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

static const char kP2pMarker[] = "/p2p/";

static mosquitto_plugin_id_t* g_identifier = NULL;

/* The client id a topic names, or NULL when the topic is not a p2p topic.
 * The id is what follows the last "/p2p/"; an empty id names nobody. */
static const char* p2pTarget(const char* topic) {
  const char* found = NULL;
  const char* at = topic;
  while ((at = strstr(at, kP2pMarker)) != NULL) {
    found = at;
    at += 1;
  }
  if (found == NULL || found == topic) return NULL; /* a parent topic is required */
  found += sizeof(kP2pMarker) - 1;
  return *found != '\0' ? found : NULL;
}

static int onMessage(int event, void* eventData, void* userData) {
  (void)event;
  (void)userData;
  struct mosquitto_evt_message* message = (struct mosquitto_evt_message*)eventData;
  if (message == NULL || message->topic == NULL) return MOSQ_ERR_SUCCESS;
  const char* target = p2pTarget(message->topic);
  if (target == NULL) return MOSQ_ERR_SUCCESS;

  int rc = mosquitto_broker_publish_copy(target, message->topic, (int)message->payloadlen, message->payload,
                                         message->qos, false, NULL);
  if (rc != MOSQ_ERR_SUCCESS) {
    mosquitto_log_printf(MOSQ_LOG_WARNING, "broker_p2p: delivery to \"%s\" failed (%d)", target, rc);
  }
  /* Refusing the original ends its normal delivery; for QoS 0 the publisher
   * is told nothing and stays connected. */
  return MOSQ_ERR_ACL_DENIED;
}

int mosquitto_plugin_version(int supported_version_count, const int* supported_versions) {
  for (int i = 0; i < supported_version_count; i++) {
    if (supported_versions[i] == MOSQ_PLUGIN_VERSION) return MOSQ_PLUGIN_VERSION;
  }
  return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count) {
  (void)userdata;
  (void)options;
  (void)option_count;
  g_identifier = identifier;
  return mosquitto_callback_register(identifier, MOSQ_EVT_MESSAGE, onMessage, NULL, NULL);
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt* options, int option_count) {
  (void)userdata;
  (void)options;
  (void)option_count;
  if (g_identifier != NULL) mosquitto_callback_unregister(g_identifier, MOSQ_EVT_MESSAGE, onMessage, NULL);
  g_identifier = NULL;
  return MOSQ_ERR_SUCCESS;
}
