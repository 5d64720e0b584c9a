import { render } from 'preact';
import { hello } from '../shared/index.js';
import './stage.css';
render(<main class="stage">{hello()}</main>, document.getElementById('root'));
