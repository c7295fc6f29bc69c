
  } catch (e) {
    window.__KIVROTAN_WPP_ERR__ = e && e.message ? String(e.message) : String(e);
  }
})();
