// The sign-in form with scripts on: the photo is shrunk on the phone to at most 1600 px (a phone
// photo of 10 MB becomes some 300 kB, which matters on a venue's Wi-Fi), shown as a preview, and
// sent with a progress bar. Without scripts the same form posts as it is.
'use strict';
(function () {
  const form = document.getElementById('join');
  if (!form || !window.FormData || !window.XMLHttpRequest) return;
  const photo = form.querySelector('#photo');
  const preview = form.querySelector('#preview');
  const progress = form.querySelector('#progress');
  const button = form.querySelector('button');
  const largest = 1600;
  const busy = '服务器忙，请稍后再试';
  let shrinking = Promise.resolve(null);
  form.classList.add('scripted');

  function showError(text) {
    let box = document.querySelector('.error');
    if (!box) {
      box = document.createElement('p');
      box.className = 'error';
      box.setAttribute('role', 'alert');
      form.parentNode.insertBefore(box, form);
    }
    box.textContent = text;
  }

  // The photo upright (its orientation tag applied), at most `largest` px on its longer side, as
  // a JPEG with no metadata. Null when the browser cannot decode it: the original is sent, and
  // the server gives the reason.
  async function shrink(file) {
    if (!window.createImageBitmap) return null;
    const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
    const scale = Math.min(1, largest / Math.max(bitmap.width, bitmap.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext('2d').drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    if (bitmap.close) bitmap.close();
    return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
  }

  photo.addEventListener('change', () => {
    const file = photo.files && photo.files[0];
    preview.hidden = true;
    if (!file) {
      shrinking = Promise.resolve(null);
      return;
    }
    shrinking = shrink(file).catch(() => null);
    shrinking.then((small) => {
      if (photo.files[0] !== file) return;
      // Shown once it has loaded: a file the browser cannot show (not a picture) leaves no
      // broken picture behind; the server says what is wrong with it.
      preview.onload = () => {
        if (photo.files[0] === file) preview.hidden = false;
      };
      preview.src = URL.createObjectURL(small || file);
    });
  });

  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    const data = new FormData();
    data.append('name', form.elements.name.value);
    const file = photo.files && photo.files[0];
    if (file) {
      const small = await shrinking;
      if (small) data.append('photo', small, 'photo.jpg');
      else data.append('photo', file, file.name);
    }
    const xhr = new XMLHttpRequest();
    xhr.open('POST', form.action);
    xhr.upload.addEventListener('progress', (e) => {
      if (!e.lengthComputable) return;
      progress.hidden = false;
      progress.value = Math.round((100 * e.loaded) / e.total);
    });
    const finish = () => {
      button.disabled = false;
      progress.hidden = true;
    };
    xhr.addEventListener('load', () => {
      finish();
      const page = new DOMParser().parseFromString(xhr.responseText, 'text/html');
      const main = page.querySelector('main');
      if (main && main.querySelector('.done')) {
        document.querySelector('main').replaceWith(document.importNode(main, true));
        if (xhr.responseURL) history.replaceState(null, '', xhr.responseURL);
        return;
      }
      const error = page.querySelector('.error');
      showError(error ? error.textContent : busy);
    });
    xhr.addEventListener('error', () => {
      finish();
      showError(busy);
    });
    xhr.send(data);
  });
})();
