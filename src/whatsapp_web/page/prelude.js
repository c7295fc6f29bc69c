;(function () {
  // Runs the page kit once, in the top frame of WhatsApp Web only.
  if (window.top !== window) return;
  if (location.hostname !== "@WHATSAPP_HOST@") return;
  if (window.__KIVROTAN_WA_VENDOR_BOOTED__) return;
  window.__KIVROTAN_WA_VENDOR_BOOTED__ = true;
  window.WPPConfig = {
    deviceName: false,
    disableGoogleAnalytics: true,
    googleAnalyticsId: null,
    poweredBy: null,
    sendStatusToDevice: false,
    syncAllStatus: false
  };
  try {
